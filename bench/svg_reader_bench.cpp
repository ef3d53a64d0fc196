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
//   svg_reader_bench count [WORKER [NAME]]
//                              only the element count's figures: metadata
//                              requests on reported and generated documents
//                              (those whose name holds NAME), through WORKER
//                              (default: the one built here, so that another
//                              build can be compared).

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

struct MetadataTiming {
  double seconds;     // the least of three requests
  std::string reply;  // the last reply's JSON; empty when the worker did not answer
};

// Processor seconds the worker takes for a metadata request on `doc` (the
// reader, the element count and the size; nothing is drawn), and its reply.
MetadataTiming time_metadata(iwc::WorkerProcess& worker, const std::string& doc) {
  const iwc::Bytes image(doc.begin(), doc.end());
  MetadataTiming timing{1e30, ""};
  for (int k = 0; k < 3; ++k) {
    const double t0 = worker_seconds(worker.pid());
    if (!worker.send(image, R"({"metadata":{"allowedInputFormats":["svg"]}})")) return {0, ""};
    const auto reply = worker.read_reply();
    if (!reply) return {0, ""};
    timing.seconds = std::min(timing.seconds, worker_seconds(worker.pid()) - t0);
    timing.reply = reply->json;
  }
  return timing;
}

// The same when the worker answers with metadata; empty otherwise.
std::optional<double> worker_metadata_seconds(iwc::WorkerProcess& worker, const std::string& doc) {
  const MetadataTiming timing = time_metadata(worker, doc);
  if (timing.reply.find("\"type\":\"metadata\"") == std::string::npos) return std::nullopt;
  return timing.seconds;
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

// Documents for the element count: the reported ones, and generated ones of
// about 1 MB that put the most work on it (style sheet rules against
// elements, values that may name many targets, path data with markers,
// nesting), plus an ordinary 11 MB drawing of 200,000 elements.
struct CountDocument {
  std::string name;
  std::string text;
};

std::string numbered(const std::string& before, size_t n, const std::string& after) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += before + std::to_string(i) + after;
  return out;
}

// `levels` levels of 8 uses each of the level below, over a group of `base`;
// the top is used once.
std::string use_tree(const std::string& base, int levels) {
  std::string s = "<g id='a0'>" + base + "</g>";
  for (int i = 1; i < levels; ++i) {
    s += "<g id='a" + std::to_string(i) + "'>" + repeat("<use href='#a" + std::to_string(i - 1) + "'/>", 8) + "</g>";
  }
  return "<defs>" + s + "</defs><use href='#a" + std::to_string(levels - 1) + "'/>";
}

std::vector<CountDocument> count_documents() {
  std::vector<CountDocument> docs;
  for (const char* name : {"svg/sheet-markers-over-nested-uses.svg", "svg/pattern-fill-inherited-through-uses.svg",
                           "svg/pattern-url-quoted-paren-through-uses.svg", "svg/rects-drawn-in-tiles.svg",
                           "reported/svg-use-of-ancestor.svg",
                           "reported/svg-pattern-references.svg", "reported/svg-use-id-behind-dropped-element.svg"}) {
    docs.push_back({name, read_file(std::string(IW_FIXTURES_DIR) + "/" + name)});
  }
  const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  const std::string pattern =
      "<defs><pattern id='p' width='10' height='10'>" + repeat("<rect/>", 100) + "</pattern></defs>";
  // The reported sheet walk at 1.2 MB: 30,000 rules giving every group a marker.
  docs.push_back({"sheet walk, 30,000 rules over nested uses",
                  open + "<style>" + numbered("g{marker:url(#m", 30000, ")}") + "</style><defs>" +
                      numbered("<marker id='m", 30000, "'/>") + "</defs>" + use_tree(repeat("<g/>", 8), 6) + "</svg>"});
  // Rules that all match every element: 25,000 rules, 100,000 groups.
  docs.push_back({"25,000 type rules x 100,000 groups",
                  open + "<style>" + repeat("g{fill:url(#p)}", 25000) + "</style>" + pattern + repeat("<g/>", 100000) +
                      "</svg>"});
  docs.push_back({"25,000 type rules x 40,000 groups of distinct classes",
                  open + "<style>" + repeat("g{fill:url(#p)}", 25000) + "</style>" + pattern +
                      numbered("<g class='c", 40000, "'/>") + "</svg>"});
  docs.push_back({"25,000 class rules x 50,000 groups",
                  open + "<style>" + repeat(".c{fill:url(#p)}", 25000) + "</style>" + pattern +
                      repeat("<g class='c'/>", 50000) + "</svg>"});
  // Rules that may match (a pseudo-class): every path may take 5,000 markers.
  docs.push_back({"5,000 markers by rules that may match, over nested uses",
                  open + "<style>" + numbered("path:first-child{marker-start:url(#m", 5000, ")}") + "</style><defs>" +
                      numbered("<marker id='m", 5000, "'/>") + "</defs>" + use_tree("<path d='M0 0L1 1'/>", 6) +
                      "</svg>"});
  // One filter named 100,000 times in one list, drawn through nested uses.
  docs.push_back({"a list of 100,000 filters",
                  open + "<defs><filter id='f'/></defs>" +
                      use_tree("<rect filter='" + repeat("url(#f) ", 100000) + "'/>", 4) + "</svg>"});
  // Substring tests of long attribute values.
  docs.push_back({"1,000 substring tests of a 400 KB class",
                  open + "<style>" + repeat("[class*='" + std::string(300, 'a') + "b']{fill:url(#p)}", 1000) +
                      "</style>" + pattern + "<g class='" + std::string(400000, 'a') + "'/></svg>"});
  // The reported path of 1,001 subpaths after lone points, each drawing a
  // marker of 100 rects (the renderer draws 100,100 rects).
  docs.push_back({"markers after lone points (13 KB)",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'><marker id='k'>" +
                      repeat("<rect/>", 100) + "</marker><path d='" + repeat("M0 0L1 1M0 0", 1001) +
                      "' fill='none' marker-start='url(#k)'/></svg>"});
  // A megabyte of lone points with markers of 100 rects.
  docs.push_back({"1 MB of lone points with markers",
                  open + "<defs><marker id='k'>" + repeat("<rect/>", 100) +
                      "</marker></defs><path marker-mid='url(#k)' d='" + repeat("M0 0", 250000) + "'/></svg>"});
  // Nesting: 50,000 groups each inheriting the fill, and a rule that may add one more pattern.
  docs.push_back({"50,000 nested groups with fill inherit",
                  open + "<style>g:hover{fill:url(#q)}</style>" + pattern +
                      "<defs><pattern id='q'><rect/></pattern></defs><g fill='url(#p)'>" +
                      repeat("<g fill='inherit'><rect/>", 50000) + repeat("</g>", 50000) + "</g></svg>"});
  // Nesting where each level may add one more pattern: values that grow
  // with the depth.
  std::string rules;
  for (int i = 0; i < 10000; ++i) rules += "#g" + std::to_string(i) + ":hover{fill:url(#p" + std::to_string(i) + ")}";
  docs.push_back({"10,000 nested groups, each adding a pattern by a rule that may match",
                  open + "<style>" + rules + "</style><defs>" +
                      numbered("<pattern id='p", 10000, "'><rect/></pattern>") + "</defs>" +
                      numbered("<g id='g", 10000, "'>") + "<rect/>" + repeat("</g>", 10000) + "</svg>"});
  // Deeply nested CSS blocks and strings in a sheet.
  docs.push_back({"a sheet of 1 MB of nested blocks",
                  open + "<style>" + repeat("g{x:", 1) + std::string(500000, '(') + std::string(500000, '[') +
                      "</style>" + pattern + repeat("<g/>", 1000) + "</svg>"});
  // An ordinary large drawing: 200,000 stroked paths, 11 MB, as large as a
  // document of the node cap's size is.
  std::string map = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"4000\">";
  for (int i = 0; i < 200000; ++i) {
    map += "<path d=\"M" + std::to_string(i * 37 % 4000) + " " + std::to_string(i * 91 % 4000) +
           " l12.5 -3.25 l4 8\" stroke=\"#4a6\"/>";
  }
  docs.push_back({"an ordinary drawing of 200,000 paths", map + "</svg>"});
  return docs;
}

// The element count of each document through the worker at `worker_path`:
// processor time of a metadata request, and whether it was answered or refused.
void element_count_figures(const char* worker_path, const std::string& only) {
  std::printf("element count: metadata request in %s, processor time (goal: well under 0.2 s up to 1 MB)\n",
              worker_path);
  iwc::WorkerProcess worker(worker_path, {"0.0.5"});
  for (const CountDocument& d : count_documents()) {
    if (d.name.find(only) == std::string::npos) continue;
    const MetadataTiming t = time_metadata(worker, d.text);
    const char* outcome = "answered";
    if (t.reply.empty()) outcome = "no reply";
    else if (t.reply.find("maximum number of SVG elements") != std::string::npos) outcome = "refused";
    else if (t.reply.find("\"type\":\"metadata\"") == std::string::npos) outcome = "other error";
    std::printf("%-58s %8.1f KB %8.4f s %s\n", d.name.c_str(), d.text.size() / 1000.0, t.seconds, outcome);
  }
  worker.close_stdin();
  worker.wait();
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "count") {
    element_count_figures(argc > 2 ? argv[2] : IW_WORKER_PATH, argc > 3 ? argv[3] : "");
    return 0;
  }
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
