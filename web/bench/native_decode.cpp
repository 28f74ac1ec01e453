// The viewer's decode built natively: times xwdViewerDecode (src/viewer_api.cpp) on a file the
// way the page's worker does, from the call to its result, so that the benchmark compares the
// same code compiled both ways (web/test/bench.mjs).
//   xwdviewer_native_bench RUNS FILE   prints the median in milliseconds
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

struct ViewerInput;
struct ViewerResult;
extern "C" {
ViewerInput* xwdViewerInput(uint32_t size);
uint8_t* xwdViewerInputBytes(ViewerInput* input);
ViewerResult* xwdViewerDecode(ViewerInput* input, uint32_t maxPixels);
int32_t xwdViewerCode(const ViewerResult* r);
const char* xwdViewerMessage(const ViewerResult* r);
void xwdViewerRelease(ViewerResult* r);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RUNS FILE\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ViewerInput* input = xwdViewerInput(uint32_t(bytes.size()));
        std::memcpy(xwdViewerInputBytes(input), bytes.data(), bytes.size());
        const auto started = std::chrono::steady_clock::now();
        ViewerResult* r = xwdViewerDecode(input, 64u * 1000 * 1000);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        const bool decoded = xwdViewerCode(r) == 1;
        if (!decoded) std::fprintf(stderr, "%s: %s\n", argv[2], xwdViewerMessage(r));
        xwdViewerRelease(r);
        if (!decoded) return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    return 0;
}
