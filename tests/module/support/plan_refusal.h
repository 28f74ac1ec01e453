// The rule that refuses a file, as the load's planner names it: for tables of refused files,
// which check that each row is refused by the rule it names, not merely refused.
#pragma once

#include <algorithm>
#include <cstring>

#include "decode/row_plan.h"
#include "xwd/header.h"
#include "xwd_builder.h"

namespace testing_xwd {

// The planner's reason for the header at the start of `file` (Refusal::None for a header it
// accepts, or for bytes without a signature, which the planner never sees).
inline xwd::Refusal planRefusal(const Bytes& file) {
    if (file.size() < 8) return xwd::Refusal::None;
    const xwd::Generation generation = xwd::checkSignature(file.data());
    if (generation == xwd::Generation::None) return xwd::Refusal::None;
    const bool x11 = generation == xwd::Generation::X11;
    uint8_t header[xwd::X11_HEADER_SIZE] = {};
    std::memcpy(header, file.data(), std::min<size_t>(file.size(), x11 ? xwd::X11_HEADER_SIZE : xwd::X10_HEADER_SIZE));
    xwd::LoadPlan plan;
    if (x11) {
        xwd::convertX11Header(header);
        return xwd::planX11Load(xwd::x11HeaderFrom(header), &plan);
    }
    xwd::convertX10Header(header);
    return xwd::planX10Load(xwd::x10HeaderFrom(header), &plan);
}

}  // namespace testing_xwd
