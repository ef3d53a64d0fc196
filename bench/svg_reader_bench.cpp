// The SVG input path before drawing: the XML reader alone, and parse plus
// sanitise, on each shape of input at two sizes ten times apart (the ratio
// of the two times should stay near 10: linear work), a 3 MB document of each
// shape read by the worker itself, and the two amplifiers (a nested document
// repeated through entities, and a small PNG of many pixels repeated through
// entities) through the whole SVG path of a transform, in processor time of
// the worker and its renderer child.
//
//   svg_reader_bench [SCALE]   SCALE multiplies the document sizes (default 1:
//                              300 KB and 3 MB); 0.1 gives 30 KB and 300 KB.

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/decode/svg/data_url.h"
#include "core/decode/svg/svg.h"
#include "core/decode/svg/svg_document_data.h"
#include "core/decode/svg/svg_sanitizer.h"
#include "core/decode/svg/xml_reader.h"
#include "worker_client.h"

namespace {

const std::string kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">";
const std::string kClose = "</svg>";

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A document of one shape with `n` units of it; every one is a valid SVG
// document within the reader's and the element caps at 3 MB.
struct Shape {
  const char* name;
  size_t unit_bytes;  // about, to pick n for a size
  std::function<std::string(size_t)> make;
};

const Shape kShapes[] = {
    {"xmlns:a on many empty elements", 16, [](size_t n) { return kOpen + repeat("<g xmlns:a=\"u\"/>", n) + kClose; }},
    {"xmlns:a on nested elements", 19,
     [](size_t n) { return kOpen + repeat("<g xmlns:a=\"u\">", n) + repeat("</g>", n) + kClose; }},
    {"xmlns:aN declarations on one element", 18,
     [](size_t n) {
       std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"";
       for (size_t i = 0; i < n; ++i) s += " xmlns:a" + std::to_string(i) + "=\"u\"";
       return s + "/>";
     }},
    {"plain nesting", 7, [](size_t n) { return kOpen + repeat("<g>", n) + repeat("</g>", n) + kClose; }},
    {"attributes on one element", 14,
     [](size_t n) {
       std::string s = kOpen + "<rect";
       for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
       return s + "/>" + kClose;
     }},
    {"one wide element, then many of 10 attributes", 90,
     [](size_t n) {
       std::string s = kOpen + "<rect";
       for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
       s += "/>";
       s += repeat("<rect x='1' y='2' width='3' height='4' rx='1' fill='red' a='1' b='2' c='3' d='4'/>", n);
       return s + kClose;
     }},
    {"entity and character references", 44,
     [](size_t n) {
       return "<!DOCTYPE svg [<!ENTITY e \"xyz\"><!ENTITY f \"<g/>\">]>" + kOpen +
              repeat("<g a=\"&e;&#65;&amp;\">&e;&#x42;&lt;&f;</g>", n) + kClose;
     }},
    {"comments and CDATA", 28,
     [](size_t n) { return kOpen + repeat("<!-- c --><![CDATA[x<y]]>", n) + kClose; }},
    {"long text", 10, [](size_t n) { return kOpen + repeat("some text ", n) + kClose; }},
};

// Processor time of the process so far (this benchmark runs one thread).
double process_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double once(const std::function<void()>& body) {
  const double t0 = process_seconds();
  body();
  return process_seconds() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Scaling {
  double small_seconds;  // one call on the small input (median)
  double large_seconds;  // one call on the large one (median)
  double ratio;          // median of the rounds' ratios
};

// How the time of `body` grows from `small` to `large` (ten times its size).
// Each round times ten calls on the small input and one on the large, back to
// back, so that both see the same load on the machine and are timed over the
// same span; the ratio is the median of the rounds' ratios, which one
// disturbed round does not move. One untimed call of each comes first.
Scaling scaling(const std::function<void(const std::string&)>& body, const std::string& small,
                const std::string& large) {
  body(small);
  body(large);
  std::vector<double> smalls, larges, ratios;
  for (int round = 0; round < 15; ++round) {
    const double s = once([&] {
      for (int k = 0; k < 10; ++k) body(small);
    }) / 10;
    const double l = once([&] { body(large); });
    smalls.push_back(s);
    larges.push_back(l);
    ratios.push_back(l / s);
  }
  return {median(smalls), median(larges), median(ratios)};
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

iw::ResolvedLimits svg_limits() {
  iw::ResolvedLimits limits;
  limits.allowedInputFormats.push_back(iw::InputFormat::Svg);
  return limits;
}

void read_document(const std::string& doc) {
  auto r = iw::parse_xml(doc);
  if (!r) std::printf("  (reader: %s)\n", r.error().message.c_str());
}

void parse_and_sanitise(const std::string& doc) {
  const iw::ResolvedLimits limits = svg_limits();
  auto d = iw::parse_svg(bytes_of(doc), limits);
  if (!d) {
    std::printf("  (parse_svg: %s)\n", d.error().message.c_str());
    return;
  }
  iw::SvgBudget budget = d->data->budget;
  auto clean = iw::sanitize_svg(d->data->tree, d->data->size, limits, budget, 0);
  if (!clean) std::printf("  (sanitize_svg: %s)\n", clean.error().message.c_str());
}

// Processor time the worker `pid` has used so far, all its threads together
// (the request reader reads the body, the main thread parses it), from the
// scheduler's nanosecond count of each thread.
double worker_seconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
      double ns = 0;
      if (stat >> ns) total += ns * 1e-9;
    }
    closedir(dir);
  }
  return total;
}

// Processor seconds the worker takes for a metadata request on `doc` (the
// reader, the element count and the size; nothing is drawn): the least of
// three requests. Empty when the worker does not answer with metadata.
std::optional<double> worker_metadata_seconds(iwc::WorkerProcess& worker, const std::string& doc) {
  const iwc::Bytes image(doc.begin(), doc.end());
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const double t0 = worker_seconds(worker.pid());
    if (!worker.send(image, R"({"metadata":{"allowedInputFormats":["svg"]}})")) return std::nullopt;
    const auto reply = worker.read_reply();
    if (!reply || reply->json.find("\"type\":\"metadata\"") == std::string::npos) return std::nullopt;
    best = std::min(best, worker_seconds(worker.pid()) - t0);
  }
  return best;
}

double processor_seconds() {
  rusage self, children;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) + sec(children.ru_stime);
}

// The whole SVG path of a transform: parse_svg, then render_svg (sanitise,
// re-embed, draw in the child). Prints the processor time and the outcome.
void time_transform(const char* name, const std::string& doc) {
  const iw::ResolvedLimits limits = svg_limits();
  const double t0 = processor_seconds();
  std::string outcome;
  auto d = iw::parse_svg(bytes_of(doc), limits);
  if (!d) {
    outcome = d.error().message;
  } else {
    auto image = iw::render_svg(*d, 1.0, limits);
    outcome = image ? "drawn " + std::to_string(image->width) + "x" + std::to_string(image->height)
                    : image.error().message;
  }
  const double t = processor_seconds() - t0;
  std::printf("amplifier %s (%zu bytes): %.3f s processor time (goal 1 s): %s\n", name, doc.size(), t,
              outcome.c_str());
}

void put_u32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A black 1-bit grey PNG of `side` x `side` pixels: a few hundred bytes that
// decode to side^2 pixels.
std::string one_bit_png(uint32_t side) {
  std::string ihdr;
  put_u32(ihdr, side);
  put_u32(ihdr, side);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, grey, deflate, no filter, no interlace
  const std::string raw(size_t{side} * ((side + 7) / 8 + 1), '\0');
  uLongf size = compressBound(raw.size());
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  idat.resize(size);
  std::string png = "\x89PNG\r\n\x1A\n";
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", "");
  return png;
}

// `count` references to one <image> of `png` through entities: i is the
// image, j ten of i, k ten of j, then k, j and i in the body as the count
// needs.
std::string repeated_image_document(const std::string& png, size_t count) {
  const std::string url =
      iw::base64_encode(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  std::string doc = "<!DOCTYPE svg [<!ENTITY i '<image width=\"1\" height=\"1\" href=\"data:image/png;base64," + url +
                    "\"/>'><!ENTITY j \"" + repeat("&i;", 10) + "\"><!ENTITY k \"" + repeat("&j;", 10) + "\">]>" +
                    kOpen;
  doc += repeat("&k;", count / 100) + repeat("&j;", count / 10 % 10) + repeat("&i;", count % 10);
  return doc + kClose;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const size_t small_bytes = static_cast<size_t>(300'000 * scale);
  // First in the worker itself, with its own allocator: large blocks come
  // fresh from the kernel for every request (on huge pages) and are returned
  // after it, so each read pays the first touch of its memory.
  std::printf("3 MB of each shape read by the worker, metadata request, processor time (goal: <= 0.1 s)\n");
  {
    iwc::WorkerProcess worker(IW_WORKER_PATH, {"0.0.5"});
    for (const Shape& shape : kShapes) {
      const std::string doc = shape.make(3'000'000 / shape.unit_bytes);
      const auto seconds = worker_metadata_seconds(worker, doc);
      if (seconds) {
        std::printf("%-46s %5zu KB %.4f s\n", shape.name, doc.size() / 1000, *seconds);
      } else {
        std::printf("%-46s %5zu KB no metadata reply\n", shape.name, doc.size() / 1000);
      }
    }
    worker.close_stdin();
    worker.wait();
  }
  // Then with freed memory kept for the next call, for sizes alike: the
  // kernel's page faults cost the same per byte at every size, but a small
  // document's memory would be reused and a large one's not, which would
  // show as a ratio above 10 that is not the code's. No block is mapped on
  // its own (a vector of more than 32 MB would be, and returned when freed).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::printf("shape: reader at two sizes, ratio; parse_svg + sanitize_svg at the same sizes, ratio (goal: <= 12);"
              " processor time, memory kept between calls\n");
  for (const Shape& shape : kShapes) {
    const size_t n = std::max<size_t>(1, small_bytes / shape.unit_bytes);
    const std::string small = shape.make(n);
    const std::string large = shape.make(n * 10);
    const Scaling r = scaling(read_document, small, large);
    const Scaling p = scaling(parse_and_sanitise, small, large);
    std::printf("%-46s reader %5zu KB %8.2f ms, %5zu KB %8.2f ms, ratio %5.1f | parse+sanitise %8.2f ms, %8.2f ms, "
                "ratio %5.1f\n",
                shape.name, small.size() / 1000, r.small_seconds * 1e3, large.size() / 1000, r.large_seconds * 1e3,
                r.ratio, p.small_seconds * 1e3, p.large_seconds * 1e3, p.ratio);
  }

  time_transform("nested document (svg-nested-document-amplifier.svg)",
                 read_file(IW_FIXTURES_DIR "/reported/svg-nested-document-amplifier.svg"));
  const std::string png = one_bit_png(1600);
  std::printf("1-bit PNG of 1600x1600: %zu bytes\n", png.size());
  time_transform("1600x1600 PNG x 1000", repeated_image_document(png, 1000));
  // The largest count whose expansion the reader accepts.
  size_t lo = 1000, hi = 1'000'000;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    (iw::parse_xml(repeated_image_document(png, mid)) ? lo : hi) = mid;
  }
  time_transform(("1600x1600 PNG x " + std::to_string(lo) + " (the most the expansion cap allows)").c_str(),
                 repeated_image_document(png, lo));
  return 0;
}
