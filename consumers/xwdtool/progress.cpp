/*
 * Redraws a percentage bar in place on one line of standard error. Callbacks made by rows() turn
 * the row counts of a phase into an overall fraction for update(), which limits how often it
 * draws. The mutex guards drawn_, which tells clear() and message() whether there is a bar to
 * erase.
 */
#include "progress.h"

#include <cstdio>

namespace xwdtool {

ProgressBar::ProgressBar(bool enabled, std::string label)
    : enabled_(enabled), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(double fraction) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;  // short conversions show nothing
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int width = 30, filled = int(fraction * width + 0.5);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), int(fraction * 100 + 0.5));
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

// Prints even when the bar is disabled.
void ProgressBar::message(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    std::fprintf(stderr, "%s\n", line.c_str());
}

xwdhost::Progress ProgressBar::rows(int phase, int phases) {
    xwdhost::Progress p;
    if (!enabled_ || nextPhase_ >= 4) return p;
    // The context points into this object, so the bar must outlive the Progress; a fifth request
    // gets an empty one.
    phases_[nextPhase_] = Phase{this, phase, phases};
    p.report = &ProgressBar::onRows;
    p.context = &phases_[nextPhase_++];
    return p;
}

void ProgressBar::onRows(void* context, int64_t done, int64_t total) {
    const Phase* ph = static_cast<const Phase*>(context);
    const double part = total > 0 ? double(done) / double(total) : 1.0;
    // Halfway through phase 1 of 2 gives (1 + 0.5) / 2 = 0.75.
    ph->bar->update((ph->phase + part) / ph->phases);
}

}  // namespace xwdtool
