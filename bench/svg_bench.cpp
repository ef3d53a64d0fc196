// SVG rendering: time per 500 x 500 render of an icon-sized document, drawn
// in the forked child (as every request is) and in the calling process, to
// show what the isolation costs.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/decode/svg/svg.h"
#include "core/decode/svg/svg_tree.h"
#include "core/decode/svg/xml_reader.h"
#include "core/decode/svg/svg_renderer.h"
#include "core/decode/svg/svg_sanitizer.h"

namespace {

double seconds_per(int runs, auto&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

}  // namespace

int main() {
  std::ifstream in(IW_FIXTURES_DIR "/svg/icon.svg", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  iw::ResolvedLimits limits;
  auto tree = iw::parse_xml(text);
  const auto size = tree ? iw::svg_intrinsic_size(*tree) : std::nullopt;
  if (!size) {
    std::printf("icon.svg does not parse\n");
    return 1;
  }
  iw::SvgBudget budget(limits.limitInputPixels);
  auto clean = iw::sanitize_svg(*tree, *size, limits, budget, 0);
  struct {
    iw::SvgSize size;
  } data{*size};
  const uint32_t w = 500, h = 500;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  const int runs = 200;
  // Both paths once first: the first drawing warms librsvg up in this process.
  (void)iw::draw_svg_in_process(*clean, data.size, w, h, px.data());
  (void)iw::draw_svg(*clean, data.size, w, h, px.data());
  const double in_process = seconds_per(runs, [&] { (void)iw::draw_svg_in_process(*clean, data.size, w, h, px.data()); });
  rusage self_before, children_before, self_after, children_after;
  getrusage(RUSAGE_SELF, &self_before);
  getrusage(RUSAGE_CHILDREN, &children_before);
  const double forked = seconds_per(runs, [&] { (void)iw::draw_svg(*clean, data.size, w, h, px.data()); });
  getrusage(RUSAGE_SELF, &self_after);
  getrusage(RUSAGE_CHILDREN, &children_after);
  std::printf("icon.svg at 500x500: in process %.3f ms, forked child %.3f ms (ratio %.2f)\n", in_process * 1e3,
              forked * 1e3, forked / in_process);
  // Page faults are what the isolation costs beyond fork itself: every page
  // the child writes is copied, and so is every page the worker writes next.
  std::printf("page faults per forked drawing: child %ld, worker %ld\n",
              (children_after.ru_minflt - children_before.ru_minflt) / runs,
              (self_after.ru_minflt - self_before.ru_minflt) / runs);
  // The whole SVG road of a request: parse, sanitise, draw, straight alpha.
  if (iw::parse_svg(bytes, limits)) {
    const double whole = seconds_per(runs, [&] {
      auto d = iw::parse_svg(bytes, limits);
      (void)iw::render_svg(*d, 500.0 / 48.0, limits);
    });
    std::printf("parse_svg + render_svg: %.3f ms\n", whole * 1e3);
  }
  return 0;
}
