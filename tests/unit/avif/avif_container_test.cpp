/*
 * Tests read_avif_container on hand-made files and avif_is_animated on raw bytes. FileParts holds
 * the choices for one file: brands, box versions, item ids and types, iloc field widths and extent
 * layout, references, properties and the mdat form. build() writes ftyp, meta and mdat through the
 * avif_test box helpers. Because iloc offsets depend on where mdat lands, the file is laid out
 * twice. Good cases compare the returned primary and alpha bytes and the premultiplied flag. Fault
 * cases compare error kind and exact text, and every strict prefix of a good file must fail.
 */
#include "avif/avif_container.h"

#include <gtest/gtest.h>

#include "avif_test_util.h"

namespace iw {
namespace {

using avif_test::box;
using avif_test::BoxWriter;
using avif_test::cat;
using avif_test::full_box;

// The auxiliary type that marks an item as alpha.
constexpr char kAlphaUrn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

// data is the item's payload, and also what the reader must hand back.
struct Item {
  uint32_t id;
  std::string type;
  Bytes data;
};
// One iref entry box of the given type, referring from one item id to another.
struct Reference {
  std::string type;
  uint32_t from, to;
};

// The parts of a hand-made AVIF file; build() lays them out as ftyp, meta,
// mdat (or mdat first) with the iloc offsets pointing at the items' data.
struct FileParts {
  std::string major = "avif";
  uint32_t primary = 1;
  uint8_t pitm_version = 0;
  uint8_t iinf_version = 0;
  uint8_t infe_version = 2;
  // One primary item with six distinct bytes, so a misordered or shifted extent shows up in the
  // result.
  std::vector<Item> items{{1, "av01", {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}}};
  uint8_t iloc_version = 1;
  // Field widths in bytes, stored as iloc nibbles; a width of 0 leaves the field out, and
  // index_size is only written from iloc version 1.
  unsigned offset_size = 4, length_size = 4, base_offset_size = 4, index_size = 0;
  uint8_t construction_method = 0;
  bool split_extents = false;  // store each item as two extents, second half first in mdat
  // Writes 0 as the last extent's length, or as every extent's when repeat_extent applies; the
  // good case pairs it with an mdat that runs to the end of the file.
  bool zero_length_last_extent = false;
  uint16_t repeat_extent = 1;  // the item's one extent, this many times
  uint8_t iref_version = 0;
  std::vector<Reference> references;
  std::vector<Bytes> properties;
  // One ipma entry: index counts ipco's properties from 1, so with_alpha's index 2 is its auxC.
  struct Association {
    uint32_t item;
    uint16_t index;
    bool essential;
  };
  std::vector<Association> associations;
  uint8_t ipma_version = 0;
  // Bit 0 switches property indices from 7 bits in one byte to 15 bits in two; essential always
  // takes the top bit.
  uint32_t ipma_flags = 0;
  // Plain uses a 32-bit box size, Large writes size 1 followed by a 64-bit size, and ToEnd writes
  // size 0.
  enum class MdatSize { Plain, Large, ToEnd } mdat_size = MdatSize::Plain;
  bool mdat_first = false;
  Bytes extra_top_level;  // appended after the meta box

  // The first pass uses offset 0 only to find where mdat content begins. Every offset field has a
  // fixed width, so the second pass has the same layout and its offsets are right.
  Bytes build() const {
    Bytes file = build_with(0);
    const uint64_t mdat_content = mdat_content_offset(file);
    return build_with(mdat_content);
  }

 private:
  // find gives the position of the type, so adding 4 passes it; a Large mdat adds its 8-byte size.
  uint64_t mdat_content_offset(const Bytes& file) const {
    const size_t at = avif_test::find(file, "mdat");
    return at + 4 + (mdat_size == MdatSize::Large ? 8 : 0);
  }

  // Items are stored back to back. With split_extents, A1..A6 is stored as A4 A5 A6 A1 A2 A3.
  Bytes mdat_payload() const {
    Bytes out;
    for (const Item& item : items) {
      const size_t half = item.data.size() / 2;
      if (split_extents) {
        out.insert(out.end(), item.data.begin() + static_cast<ptrdiff_t>(half), item.data.end());
        out.insert(out.end(), item.data.begin(), item.data.begin() + static_cast<ptrdiff_t>(half));
      } else {
        out.insert(out.end(), item.data.begin(), item.data.end());
      }
    }
    return out;
  }

  // Below version 2 the item count and ids are 16-bit, from version 2 they are 32-bit;
  // construction_method exists only from version 1.
  Bytes iloc(uint64_t mdat_content) const {
    BoxWriter w;
    w.u8(offset_size << 4 | length_size).u8(base_offset_size << 4 | index_size);
    if (iloc_version < 2) w.u16(static_cast<uint32_t>(items.size()));
    else w.u32(static_cast<uint32_t>(items.size()));
    uint64_t at = 0;  // within the mdat payload
    for (const Item& item : items) {
      if (iloc_version < 2) w.u16(item.id);
      else w.u32(item.id);
      if (iloc_version >= 1) w.u16(construction_method);
      w.u16(0);  // data_reference_index: this file
      // Either base_offset carries the mdat start and extent offsets are relative, or base_offset
      // is absent and each extent offset carries the start.
      const uint64_t base = base_offset_size ? mdat_content : 0;
      w.uint(base_offset_size, base);
      const uint64_t rel = base_offset_size ? 0 : mdat_content;
      const size_t half = item.data.size() / 2;
      auto extent = [&](uint64_t offset, uint64_t length) {
        if (iloc_version >= 1) w.uint(index_size, 0);
        w.uint(offset_size, rel + offset);
        w.uint(length_size, length);
      };
      // For six bytes, half = 3: the first extent (at + 3, 3) names the bytes stored later, the
      // second (at, 3) those stored first, so joining them in order restores A1..A6.
      if (split_extents) {
        w.u16(2);
        extent(at + (item.data.size() - half), half);
        extent(at, zero_length_last_extent ? 0 : item.data.size() - half);
      } else {
        w.u16(repeat_extent);
        // Every repeated extent points at the same bytes, so three of them yield the data three
        // times over, 18 bytes.
        for (uint16_t i = 0; i < repeat_extent; ++i) extent(at, zero_length_last_extent ? 0 : item.data.size());
      }
      at += item.data.size();
    }
    return full_box("iloc", iloc_version, 0, w.out);
  }

  Bytes meta(uint64_t mdat_content) const {
    // hdlr: pre_defined 0, handler "pict", three reserved words and an empty name.
    const Bytes hdlr = full_box("hdlr", 0, 0, BoxWriter().u32(0).str("pict").u32(0).u32(0).u32(0).u8(0).out);
    const Bytes pitm = full_box("pitm", pitm_version, 0,
                                pitm_version == 0 ? BoxWriter().u16(primary).out : BoxWriter().u32(primary).out);
    BoxWriter infes;
    for (const Item& item : items) {
      BoxWriter e;
      // infe version 2 has a 16-bit id and version 3 a 32-bit one; then protection index 0, the
      // type and an empty name.
      if (infe_version == 2) e.u16(item.id);
      else e.u32(item.id);
      e.u16(0).str(item.type).u8(0);
      infes.bytes(full_box("infe", infe_version, 0, e.out));
    }
    BoxWriter iinf_content;
    if (iinf_version == 0) iinf_content.u16(static_cast<uint32_t>(items.size()));
    else iinf_content.u32(static_cast<uint32_t>(items.size()));
    const Bytes iinf = full_box("iinf", iinf_version, 0, iinf_content.bytes(infes.out).out);
    Bytes iref;
    if (!references.empty()) {
      BoxWriter refs;
      for (const Reference& r : references) {
        BoxWriter one;
        // Each entry has one reference: from-id, count 1, to-id, with the id width set by the iref
        // version.
        if (iref_version == 0) one.u16(r.from).u16(1).u16(r.to);
        else one.u32(r.from).u16(1).u32(r.to);
        refs.bytes(box(r.type, one.out));
      }
      iref = full_box("iref", iref_version, 0, refs.out);
    }
    Bytes iprp;
    // iprp is left out entirely when there is nothing to put in ipco or ipma.
    if (!properties.empty() || !associations.empty()) {
      BoxWriter ipco;
      for (const Bytes& p : properties) ipco.bytes(p);
      BoxWriter ipma;
      ipma.u32(static_cast<uint32_t>(associations.size()));
      for (const Association& a : associations) {
        if (ipma_version == 0) ipma.u16(a.item);
        else ipma.u32(a.item);
        // Each ipma entry lists exactly one property.
        ipma.u8(1);
        if (ipma_flags & 1) ipma.u16(a.index | (a.essential ? 0x8000 : 0));
        else ipma.u8(a.index | (a.essential ? 0x80 : 0));
      }
      iprp = box("iprp", cat({box("ipco", ipco.out), full_box("ipma", ipma_version, ipma_flags, ipma.out)}));
    }
    // hdlr, pitm, iloc, iinf, then iref and iprp when present; an empty Bytes adds nothing to cat.
    return full_box("meta", 0, 0, cat({hdlr, pitm, iloc(mdat_content), iinf, iref, iprp}));
  }

  Bytes mdat() const {
    const Bytes payload = mdat_payload();
    switch (mdat_size) {
      case MdatSize::Plain: return box("mdat", payload);
      // The 64-bit size counts the whole box: 4 size, 4 type and 8 largesize bytes plus the
      // payload.
      case MdatSize::Large: return BoxWriter().u32(1).str("mdat").u64(16 + payload.size()).bytes(payload).out;
      // Size 0 makes the box run to the end of the file, so it is only right when mdat comes last.
      case MdatSize::ToEnd: return BoxWriter().u32(0).str("mdat").bytes(payload).out;
    }
    return {};
  }

  Bytes build_with(uint64_t mdat_content) const {
    const Bytes ftyp = box("ftyp", BoxWriter().str(major).u32(0).str("mif1").str("miaf").out);
    // With mdat_first, extra top-level boxes follow meta at the end of the file.
    if (mdat_first) return cat({ftyp, mdat(), meta(mdat_content), extra_top_level});
    return cat({ftyp, meta(mdat_content), extra_top_level, mdat()});
  }
};

Bytes alpha_auxc() { return full_box("auxC", 0, 0, BoxWriter().str(kAlphaUrn).u8(0).out); }

// Item 2 becomes the auxiliary of item 1 through auxl from 2 to 1. Both items get ispe at index 1,
// and item 2 also gets the alpha auxC at index 2, marked essential.
FileParts with_alpha() {
  FileParts f;
  f.items.push_back({2, "av01", {0xB1, 0xB2, 0xB3}});
  f.references = {{"auxl", 2, 1}};
  f.properties = {box("ispe", Bytes(12)), alpha_auxc()};
  f.associations = {{1, 1, false}, {2, 1, false}, {2, 2, true}};
  return f;
}

struct GoodCase {
  const char* name;
  FileParts parts;
  Bytes primary;
  std::optional<Bytes> alpha;
  bool premultiplied = false;
};

TEST(AvifContainer, ReadsItemsThroughEveryLayout) {
  const Bytes p = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const Bytes a = {0xB1, 0xB2, 0xB3};
  std::vector<GoodCase> cases;
  cases.push_back({"plain", FileParts{}, p, std::nullopt});
  {
    FileParts f;
    f.iloc_version = 0;
    f.base_offset_size = 0;
    cases.push_back({"iloc v0, absolute offsets", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.iloc_version = 2;
    f.offset_size = 8;
    f.length_size = 8;
    f.base_offset_size = 8;
    f.index_size = 4;
    f.primary = 0x10001;
    f.items[0].id = 0x10001;
    f.pitm_version = 1;
    f.iinf_version = 1;
    f.infe_version = 3;
    cases.push_back({"32-bit ids, 64-bit fields", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.split_extents = true;
    cases.push_back({"two extents joined in order", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.mdat_size = FileParts::MdatSize::Large;
    cases.push_back({"64-bit mdat size", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.mdat_size = FileParts::MdatSize::ToEnd;
    f.zero_length_last_extent = true;
    cases.push_back({"mdat to the end, extent to the end", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.mdat_first = true;
    cases.push_back({"mdat before meta", f, p, std::nullopt});
  }
  {
    FileParts f;
    f.extra_top_level = box("free", Bytes(5));
    cases.push_back({"other top-level boxes", f, p, std::nullopt});
  }
  cases.push_back({"alpha", with_alpha(), p, a});
  {
    FileParts f = with_alpha();
    f.iref_version = 1;
    f.ipma_version = 1;
    f.ipma_flags = 1;
    cases.push_back({"wide iref and ipma", f, p, a});
  }
  {
    FileParts f = with_alpha();
    f.references.push_back({"prem", 1, 2});
    cases.push_back({"premultiplied", f, p, a, true});
  }
  {
    // prem must run from the primary to the alpha item; from 2 to 1 it leaves premultiplied false.
    FileParts f = with_alpha();
    f.references = {{"prem", 2, 1}, {"auxl", 2, 1}};
    cases.push_back({"prem the wrong way round", f, p, a, false});
  }
  {
    FileParts f = with_alpha();
    f.properties[1] = full_box("auxC", 0, 0, BoxWriter().str("urn:mpeg:mpegB:cicp:systems:auxiliary:depth").u8(0).out);
    cases.push_back({"depth map is not alpha", f, p, std::nullopt});
  }
  {
    FileParts f = with_alpha();
    // An auxC type that ends at the box end without its NUL is still read as alpha.
    f.properties[1] = full_box("auxC", 0, 0, BoxWriter().str(kAlphaUrn).out);  // no NUL at all
    cases.push_back({"alpha type without its NUL", f, p, a});
  }
  {
    FileParts f = with_alpha();
    // The alpha type followed by more characters must not count as alpha.
    f.properties[1] = full_box("auxC", 0, 0, BoxWriter().str(kAlphaUrn).str("x").u8(0).out);
    cases.push_back({"longer type is not alpha", f, p, std::nullopt});
  }
  {
    FileParts f = with_alpha();
    f.items.push_back({3, "av01", {0xC1}});
    f.properties.push_back(full_box("auxC", 0, 0, BoxWriter().str("urn:other").u8(0).out));
    f.associations.push_back({3, 3, true});
    // Item 3's auxC names another type, so its auxl is passed over and item 2 is taken; the later
    // reference from 1 must not replace it.
    f.references = {{"auxl", 3, 1}, {"auxl", 2, 1}, {"auxl", 1, 1}};
    cases.push_back({"first auxl whose source is alpha", f, p, a});
  }
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.parts.build();
    auto read = read_avif_container(file);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->primary_item, c.primary);
    EXPECT_EQ(read->alpha_item, c.alpha);
    EXPECT_EQ(read->premultiplied_alpha, c.premultiplied);
  }
}

struct FaultCase {
  const char* name;
  Bytes file;
  ContainerError::Kind kind;
  std::string text;
};

TEST(AvifContainer, FaultsGiveTheirClassAndText) {
  using K = ContainerError::Kind;
  std::vector<FaultCase> cases;
  // Default file, reused by the prefix loop below.
  const Bytes good = FileParts{}.build();
  const Bytes ftyp = box("ftyp", BoxWriter().str("avif").u32(0).str("mif1").out);
  cases.push_back({"empty", {}, K::UnexpectedEof, "EOF"});
  cases.push_back({"meta first", cat({box("meta", {}), ftyp}), K::InvalidData, "'ftyp' box must occur first"});
  // ftyp must hold a major brand and minor version, and compatible brands in whole 4-byte words.
  cases.push_back({"ftyp without minor version", box("ftyp", BoxWriter().str("avif").out), K::InvalidData,
                   "invalid ftyp size"});
  cases.push_back({"ftyp with a partial brand", box("ftyp", BoxWriter().str("avif").u32(0).str("mi").out),
                   K::InvalidData, "invalid ftyp size"});
  // The default ftyp is 24 bytes, so 20 bytes end inside it.
  cases.push_back({"ftyp past the end", Bytes(good.begin(), good.begin() + 20), K::UnexpectedEof, "EOF"});
  {
    FileParts f;
    f.major = "avis";
    // An avis major brand is Unsupported, while any other non-avif brand is InvalidData.
    cases.push_back({"image sequence", f.build(), K::Unsupported,
                     "Animated AVIF is not supported. Please use real AV1 videos instead."});
    f.major = "heic";
    cases.push_back({"other major brand", f.build(), K::InvalidData, "ftyp must be 'avif'"});
  }
  cases.push_back({"no meta", cat({ftyp, box("mdat", Bytes(4))}), K::InvalidData, "missing meta"});
  {
    FileParts f;
    // A second top-level meta box follows the first.
    f.extra_top_level = full_box("meta", 0, 0, {});
    cases.push_back({"two metas", f.build(), K::InvalidData,
                     "There should be zero or one meta boxes per ISO 14496-12:2015 \xC2\xA7 8.11.1.1"});
  }
  {
    FileParts f;
    f.items[0].type = "grid";
    cases.push_back({"grid", f.build(), K::Unsupported, "Grid-based AVIF collage is not supported"});
    f.items[0].type = "hvc1";
    cases.push_back({"hevc", f.build(), K::InvalidData, "primary_item_id type is not av01"});
  }
  {
    FileParts f;
    f.construction_method = 1;
    cases.push_back({"data in idat", f.build(), K::Unsupported, "unsupported construction_method"});
  }
  {
    Bytes file = FileParts{}.build();
    // Renaming the mdat to free leaves the extent pointing into a box that is no mdat.
    avif_test::patch(file, avif_test::find(file, "mdat"), "mdat", "free");
    cases.push_back({"extent outside any mdat", file, K::InvalidData, "iloc contains an extent that is not in mdat"});
  }
  {
    Bytes longer = FileParts{}.build();
    // Grow the extent's length by one (a box follows the mdat): it now
    // reaches past the mdat. Type, version and flags, field sizes, item
    // count, ID, construction method, data reference, base offset, extent
    // count and extent offset come before the length.
    const size_t at = avif_test::find(longer, "iloc") + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 4 + 2 + 4;
    // The length field is big-endian, so its fourth byte holds the item's 6 bytes.
    ASSERT_EQ(longer[at + 3], 6);
    longer[at + 3] = 7;
    const Bytes after = box("free", {});
    // The appended box keeps the grown extent inside the file, so only leaving the mdat is at
    // fault.
    longer.insert(longer.end(), after.begin(), after.end());
    cases.push_back({"extent past its mdat", longer, K::InvalidData, "iloc contains an extent that is not in mdat"});
  }
  {
    FileParts f;
    f.repeat_extent = 3;
    Bytes file = f.build();
    auto read = read_avif_container(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->primary_item.size(), 18u);  // repeated extents are joined like any others
    // Extents of no bytes in the file: no offset, no length (to the end of the
    // file, the mdat being last), 65535 of them over the same six bytes.
    f.offset_size = 0;
    f.length_size = 0;
    f.repeat_extent = 65535;
    cases.push_back({"extents adding up to more than the file", f.build(), K::InvalidData,
                     "item extents add up to more than the file"});
  }
  cases.push_back({"box past the end", cat({ftyp, BoxWriter().u32(100).str("free").out}), K::UnexpectedEof, "EOF"});
  // Three trailing bytes cannot hold an 8-byte box header.
  cases.push_back({"partial box header at the end", cat({good, Bytes{0, 0, 0}}), K::UnexpectedEof, "EOF"});
  {
    FileParts f = with_alpha();
    // Points item 2 at property 9 while ipco holds two.
    f.associations.insert(f.associations.begin(), {2, 9, false});
    cases.push_back({"association past the properties", f.build(), K::InvalidData,
                     "ipma names a property that ipco does not hold"});
  }
  // The default file's mdat is last and sized, so any cut shortens a box that declares more bytes.
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes prefix(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    auto read = read_avif_container(prefix);
    EXPECT_FALSE(read.ok()) << "prefix of " << n << " bytes";
  }
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_avif_container(c.file);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().text, c.text);
  }
}

TEST(AvifAnimatedCheck, FollowsTheFirstBoxSize) {
  // Joins the given words into one byte string.
  auto bytes = [](std::initializer_list<std::string_view> words) {
    Bytes out;
    for (std::string_view w : words) out.insert(out.end(), w.begin(), w.end());
    return out;
  };
  // Box sizes as big-endian 32-bit words; huge is far past any input here.
  const std::string_view size32(std::string_view("\0\0\0\x20", 4));
  const std::string_view size0(std::string_view("\0\0\0\0", 4));
  const std::string_view size1(std::string_view("\0\0\0\x01", 4));
  const std::string_view size8(std::string_view("\0\0\0\x08", 4));
  const std::string_view size24(std::string_view("\0\0\0\x18", 4));
  const std::string_view huge(std::string_view("\x7f\0\0\0", 4));
  struct Case {
    const char* name;
    Bytes data;
    bool animated;
  };
  // The major brand counts whenever its four bytes are there, whatever the size. Words from offset
  // 16 on the 4-byte grid count only while they end within both the size and the data. So sizes 0,
  // 1 and 8 add none, and a size past the input is cut to it.
  const Case cases[] = {
      {"three bytes", bytes({"avi"}), false},
      {"major brand avis", bytes({size8, "ftyp", "avis"}), true},
      {"major brand avis, eleven bytes", bytes({size32, "ftyp", "avi"}), false},
      {"avis among the brands", bytes({size32, "ftyp", "avif", "0000", "mif1", "avis", "miaf", "MA1B"}), true},
      {"avis at the last word of the box", bytes({size24, "ftyp", "avif", "0000", "mif1", "avis"}), true},
      {"avis just past the box", bytes({size24, "ftyp", "avif", "0000", "mif1", "miaf", "avis"}), false},
      {"avis off the word grid", bytes({size32, "ftyp", "avif", "0000", "xxavis", "xx", "miaf"}), false},
      {"size 0 sees no words", bytes({size0, "ftyp", "avif", "0000", "avis"}), false},
      {"size 1 sees no words", bytes({size1, "ftyp", "avif", "0000", "avis"}), false},
      {"size 8 sees no words", bytes({size8, "ftyp", "avif", "0000", "avis"}), false},
      {"size beyond the input, whole word", bytes({huge, "ftyp", "avif", "0000", "avis"}), true},
      {"size beyond the input, partial word", bytes({huge, "ftyp", "avif", "0000", "mif1", "avi"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avif_is_animated(c.data), c.animated);
  }
}

}  // namespace
}  // namespace iw
