// Pictures for the live peer checks, and the comparison of two decodes, independent of the
// host's Netpbm code (a fault there must not hide a difference):
//   pnmcheck gen KIND WIDTH HEIGHT OUT   KIND: colour, grey, bilevel or colours:N (N <= 256)
//   pnmcheck cmp A B [TOLERANCE]         exit 0 when every channel of every pixel is within
//                                        TOLERANCE (default 0), 1 when not, 2 on a bad file
// Reads binary Netpbm (P4, P5, P6, P7 at maxval 255 or 65535); grey and bilevel become RGB,
// alpha is ignored, and a 16-bit sample is taken by its high byte, as an X server with 8-bit
// channels shows a 16-bit colour. Writes P6 (colour), P5 (grey) or P4 (bilevel).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;  // 3 bytes a pixel
};

bool readFile(const char* name, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Netpbm header tokens: whitespace and '#' comments between them.
bool token(const std::string& s, size_t& at, std::string& tok) {
  for (;;) {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
    if (at < s.size() && s[at] == '#') {
      while (at < s.size() && s[at] != '\n') ++at;
      continue;
    }
    break;
  }
  size_t start = at;
  while (at < s.size() && !isspace(static_cast<unsigned char>(s[at]))) ++at;
  tok = s.substr(start, at - start);
  return !tok.empty();
}

bool number(const std::string& s, size_t& at, long& v) {
  std::string t;
  if (!token(s, at, t)) return false;
  char* end = nullptr;
  v = strtol(t.c_str(), &end, 10);
  return *end == '\0' && v > 0 && v <= 1000000;
}

bool load(const char* name, Rgb& img, std::string& why) {
  std::string s;
  if (!readFile(name, s)) return why = "cannot read", false;
  if (s.size() < 2 || s[0] != 'P') return why = "not a binary Netpbm file", false;
  char kind = s[1];
  size_t at = 2;
  long w = 0, h = 0, maxval = 1, depth = 0;
  if (kind == '7') {
    std::string t;
    for (;;) {
      if (!token(s, at, t)) return why = "PAM header ends early", false;
      if (t == "ENDHDR") break;
      long* field = t == "WIDTH" ? &w : t == "HEIGHT" ? &h : t == "DEPTH" ? &depth
                  : t == "MAXVAL" ? &maxval : nullptr;
      if (t == "TUPLTYPE") { token(s, at, t); continue; }
      if (!field || !number(s, at, *field)) return why = "bad PAM header field " + t, false;
    }
  } else if (kind == '4' || kind == '5' || kind == '6') {
    if (!number(s, at, w) || !number(s, at, h)) return why = "bad size", false;
    if (kind != '4' && !number(s, at, maxval)) return why = "bad maxval", false;
    depth = kind == '6' ? 3 : 1;
  } else {
    return why = std::string("unsupported Netpbm type P") + kind, false;
  }
  if (kind != '4' && maxval != 255 && maxval != 65535)
    return why = "maxval " + std::to_string(maxval) + " (only 255 and 65535)", false;
  const size_t sampleBytes = maxval == 65535 ? 2 : 1;  // big-endian, high byte first
  if (depth < 1 || depth > 4) return why = "bad depth", false;
  ++at;  // the single whitespace byte before the raster
  size_t rowBytes = kind == '4' ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w) * depth * sampleBytes;
  if (s.size() < at || s.size() - at < rowBytes * static_cast<size_t>(h))
    return why = "raster ends early", false;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.px.assign(static_cast<size_t>(w) * h * 3, 0);
  const auto* raster = reinterpret_cast<const uint8_t*>(s.data() + at);
  for (long y = 0; y < h; ++y) {
    const uint8_t* row = raster + rowBytes * y;
    for (long x = 0; x < w; ++x) {
      uint8_t* o = &img.px[(static_cast<size_t>(y) * w + x) * 3];
      if (kind == '4') {
        uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // PBM: 1 is black
        o[0] = o[1] = o[2] = v;
      } else {
        const uint8_t* in = row + x * depth * sampleBytes;
        for (int c = 0; c < 3; ++c) o[c] = in[(depth <= 2 ? 0 : c) * sampleBytes];
      }
    }
  }
  return true;
}

// A fixed 32-bit mix so that pictures have detail without a random source.
uint32_t mix(uint32_t v) {
  v ^= v >> 16; v *= 0x7feb352dU; v ^= v >> 15; v *= 0x846ca68bU; v ^= v >> 16;
  return v;
}

int gen(const std::string& kind, int w, int h, const char* out) {
  FILE* f = fopen(out, "wb");
  if (!f) { perror(out); return 2; }
  long colours = 0;
  if (kind.rfind("colours:", 0) == 0) {
    colours = strtol(kind.c_str() + 8, nullptr, 10);
    if (colours < 2 || colours > 256) { fprintf(stderr, "colours: 2 to 256\n"); fclose(f); return 2; }
  } else if (kind != "colour" && kind != "grey" && kind != "bilevel") {
    fprintf(stderr, "unknown kind %s\n", kind.c_str());
    fclose(f);
    return 2;
  }
  std::vector<uint8_t> data;
  if (kind == "bilevel") {
    fprintf(f, "P4\n%d %d\n", w, h);
    size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    data.assign(rowBytes * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (((x / 3 + y / 2) % 3 == 0) != (mix(y * 7919 + x) % 11 == 0))
          data[rowBytes * y + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  } else if (kind == "grey") {
    fprintf(f, "P5\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        data.push_back(static_cast<uint8_t>((x * 255 / (w > 1 ? w - 1 : 1) + (mix(y * 131 + x) & 15)) & 255));
  } else {
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    // A palette of distinct colours spread over the cube, the first two black and white.
    std::vector<uint8_t> pal;
    for (long i = 0; i < colours; ++i) {
      uint32_t v = i == 0 ? 0 : i == 1 ? 0xFFFFFF : mix(static_cast<uint32_t>(i) * 2654435761U);
      pal.push_back(v >> 16); pal.push_back(v >> 8); pal.push_back(v);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (colours) {
          uint32_t i = (mix(y * 1009 + x) % 4 == 0 ? mix(x + 17 * y) : static_cast<uint32_t>(x / 4 + y / 3)) % colours;
          data.insert(data.end(), &pal[i * 3], &pal[i * 3] + 3);
        } else {
          uint32_t n = mix(y * 65537 + x);
          data.push_back(static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1) ^ (n & 7)));
          data.push_back(static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)));
          data.push_back(static_cast<uint8_t>((x + y) * 4 + (n >> 8 & 31)));
        }
      }
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : 2;
}

int cmp(const char* a, const char* b, int tolerance) {
  Rgb x, y;
  std::string why;
  if (!load(a, x, why)) { fprintf(stderr, "%s: %s\n", a, why.c_str()); return 2; }
  if (!load(b, y, why)) { fprintf(stderr, "%s: %s\n", b, why.c_str()); return 2; }
  if (x.width != y.width || x.height != y.height) {
    printf("size %dx%d against %dx%d\n", x.width, x.height, y.width, y.height);
    return 1;
  }
  long differing = 0;
  int worst = 0;
  long firstAt = -1;
  for (size_t i = 0; i < x.px.size() / 3; ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(x.px[i * 3 + c] - y.px[i * 3 + c]));
    if (d > tolerance) {
      if (firstAt < 0) firstAt = static_cast<long>(i);
      ++differing;
    }
    worst = std::max(worst, d);
  }
  if (differing == 0) return 0;
  const uint8_t* p = &x.px[firstAt * 3];
  const uint8_t* q = &y.px[firstAt * 3];
  printf("%ld of %d pixels differ by more than %d (up to %d); first at (%ld,%ld): %d,%d,%d against %d,%d,%d\n",
         differing, x.width * x.height, tolerance, worst, firstAt % x.width, firstAt / x.width,
         p[0], p[1], p[2], q[0], q[1], q[2]);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 6) return gen(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5]);
  if (cmd == "cmp" && (argc == 4 || argc == 5)) return cmp(argv[2], argv[3], argc == 5 ? atoi(argv[4]) : 0);
  fprintf(stderr, "usage: pnmcheck gen KIND W H OUT | pnmcheck cmp A B [TOLERANCE]\n");
  return 2;
}
