/*
 * Parses the ISOBMFF boxes of a still AVIF file and copies out the bytes of its primary AV1 item
 * and of its alpha item if there is one, along with whether that alpha is premultiplied.
 * read_avif_container checks ftyp, reads the single meta box and collects the content range of
 * every mdat. It then uses the parsed Meta to pick the primary item, to find an alpha item through
 * auxl references and ipco/ipma properties, and to join each item's iloc extents with item_data.
 * The read_* helpers each take their own copy of a box's ByteReader and fill Meta; the reader's
 * sticky failure is checked after each group of reads, so a short box becomes EOF.
 * avif_is_animated is a separate quick test of the first box's brands.
 */
#include "avif/avif_container.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "avif/byte_reader.h"

namespace iw {

namespace {

// Matched exactly, without a trailing NUL, against an auxC box's auxiliary type.
constexpr char kAlphaAuxType[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

struct Box {
  uint32_t type = 0;
  ByteReader content{{}};
};

// Reads the next box of `r`: 32-bit size, type, 64-bit size when the first is
// 1, "to the end of the parent" when it is 0, and the extended type of "uuid".
ContainerResult<Box> next_box(ByteReader& r) {
  const uint32_t size32 = r.u32();
  const uint32_t type = r.u32();
  if (r.failed()) return ContainerError::eof();
  // Bytes of header read so far; the content is the size minus this.
  uint64_t header = 8;
  uint64_t size = size32;
  // A 64-bit size also counts the 16 header bytes: a size of 24 leaves 8 bytes of content.
  if (size32 == 1) {
    size = r.u64();
    header = 16;
    if (r.failed()) return ContainerError::eof();
  }
  if (type == fourcc("uuid")) {
    r.skip(16);  // the extended type
    header += 16;
    if (r.failed()) return ContainerError::eof();
  }
  // With size 0 the box takes everything left, so its content is exactly the remaining bytes.
  if (size32 == 0) size = header + r.remaining();  // to the end of the parent
  if (size < header) return ContainerError::invalid("box size is smaller than its header");
  // A box whose content runs past its parent is EOF, not invalid.
  if (size - header > r.remaining()) return ContainerError::eof();
  return Box{type, r.take(static_cast<size_t>(size - header))};
}

struct FullBoxHeader {
  uint8_t version = 0;
  uint32_t flags = 0;
};

FullBoxHeader read_full_box_header(ByteReader& r) {
  FullBoxHeader h;
  h.version = r.u8();
  h.flags = r.u24();
  return h;
}

// Element counts read from the file reserve at most what the bytes that remain
// could hold.
size_t clamp_count(uint64_t count, const ByteReader& r, size_t min_entry_bytes) {
  // Only reservations are limited by this; the reading loops still try all count entries and stop
  // at the first short read. A count of 1000000 with 40 bytes left and 20-byte entries reserves 2.
  return static_cast<size_t>(std::min<uint64_t>(count, r.remaining() / min_entry_bytes));
}

struct ItemInfo {
  uint32_t id = 0;
  uint32_t type = 0;
};

struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end of the file
};

// One iloc entry. Its extents stay in the file and are read when the item's
// data is copied: a file may declare many extents of zero bytes each, which
// must not turn into memory.
struct ItemLocation {
  uint32_t id = 0;
  uint8_t construction_method = 0;
  uint16_t data_reference_index = 0;
  uint64_t base_offset = 0;
  uint16_t extent_count = 0;
  ByteReader extents{{}};  // extent_count entries of index, offset and length
  unsigned index_size = 0, offset_size = 0, length_size = 0;

  Extent extent(ByteReader& r) const {
    // The index field is read only to move past it; extent_index is not kept.
    r.uint_of_size(index_size);
    Extent e;
    e.offset = r.uint_of_size(offset_size);
    e.length = r.uint_of_size(length_size);
    return e;
  }
};

struct ItemReference {
  uint32_t type = 0;
  uint32_t from = 0;
  uint32_t to = 0;
};

struct PropertyAssociation {
  uint32_t item = 0;
  uint16_t index = 0;  // 1-based into the ipco properties; 0 is "none"
};

struct Meta {
  bool has_hdlr = false;
  std::optional<uint32_t> primary_id;
  bool has_iinf = false;
  std::vector<ItemInfo> items;
  bool has_iloc = false;
  std::vector<ItemLocation> locations;
  bool has_iref = false;
  std::vector<ItemReference> references;
  bool has_iprp = false;
  std::vector<bool> alpha_aux_property;  // by property index - 1
  std::vector<PropertyAssociation> associations;
};

ContainerResult<bool> read_hdlr(ByteReader r, Meta& meta) {
  read_full_box_header(r);
  r.u32();  // pre_defined
  const uint32_t handler = r.u32();
  if (r.failed()) return ContainerError::eof();
  // Only handler_type is checked; the name that follows it is ignored.
  if (handler != fourcc("pict")) return ContainerError::invalid("meta handler_type must be 'pict' for AVIF");
  meta.has_hdlr = true;
  return true;
}

ContainerResult<bool> read_pitm(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  // Version 0 has a 16-bit item ID, later versions a 32-bit one.
  const uint32_t id = h.version == 0 ? r.u16() : r.u32();
  if (r.failed()) return ContainerError::eof();
  meta.primary_id = id;
  return true;
}

ContainerResult<bool> read_infe(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  if (r.failed()) return ContainerError::eof();
  // Only versions 2 and 3 carry item_type; version 3 widens the item ID to 32 bits.
  if (h.version < 2) return ContainerError::unsupported("infe version 0 or 1 is not supported");
  if (h.version > 3) return ContainerError::unsupported("unsupported infe version");
  ItemInfo item;
  item.id = h.version == 2 ? r.u16() : r.u32();
  r.u16();  // item_protection_index
  item.type = r.u32();
  if (r.failed()) return ContainerError::eof();
  // Items are appended in file order and duplicate IDs are kept; find_item returns the first of
  // them.
  meta.items.push_back(item);
  return true;
}

ContainerResult<bool> read_iinf(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  const uint32_t count = h.version == 0 ? r.u16() : r.u32();
  if (r.failed()) return ContainerError::eof();
  // Each infe is at least an 8-byte box header plus 12 bytes of version 2 content.
  meta.items.reserve(clamp_count(count, r, 8 + 12));
  for (uint32_t i = 0; i < count; ++i) {
    auto box = next_box(r);
    if (!box) return box.error();
    // Any other child box within the counted entries is invalid; bytes after the last counted infe
    // are ignored.
    if (box->type != fourcc("infe")) return ContainerError::invalid("iinf holds a box that is not infe");
    auto read = read_infe(box->content, meta);
    if (!read) return read.error();
  }
  meta.has_iinf = true;
  return true;
}

// Field sizes are in bytes, and 0 means the field is absent.
bool valid_field_size(unsigned size) { return size == 0 || size == 4 || size == 8; }

ContainerResult<bool> read_iloc(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  const uint8_t sizes1 = r.u8();
  const uint8_t sizes2 = r.u8();
  if (r.failed()) return ContainerError::eof();
  if (h.version > 2) return ContainerError::unsupported("unsupported iloc version");
  // offset_size and length_size share the first byte, and base_offset_size and index_size the
  // second; index_size exists only from version 1, so in version 0 those four bits are ignored.
  const unsigned offset_size = sizes1 >> 4;
  const unsigned length_size = sizes1 & 15;
  const unsigned base_offset_size = sizes2 >> 4;
  const unsigned index_size = h.version == 0 ? 0 : sizes2 & 15;
  if (!valid_field_size(offset_size)) return ContainerError::invalid("iloc offset_size must be 0, 4 or 8");
  if (!valid_field_size(length_size)) return ContainerError::invalid("iloc length_size must be 0, 4 or 8");
  if (!valid_field_size(base_offset_size)) {
    return ContainerError::invalid("iloc base_offset_size must be 0, 4 or 8");
  }
  if (!valid_field_size(index_size)) return ContainerError::invalid("iloc index_size must be 0, 4 or 8");
  const uint32_t item_count = h.version < 2 ? r.u16() : r.u32();
  if (r.failed()) return ContainerError::eof();
  // The smallest entry: a 16-bit ID, the data reference index and the extent count.
  meta.locations.reserve(clamp_count(item_count, r, 6));
  for (uint32_t i = 0; i < item_count; ++i) {
    ItemLocation loc;
    loc.id = h.version < 2 ? r.u16() : r.u32();
    // construction_method is the low four bits of a 16-bit field.
    if (h.version >= 1) loc.construction_method = r.u16() & 15;
    loc.data_reference_index = r.u16();
    loc.base_offset = r.uint_of_size(base_offset_size);
    loc.extent_count = r.u16();
    if (r.failed()) return ContainerError::eof();
    loc.index_size = index_size;
    loc.offset_size = offset_size;
    loc.length_size = length_size;
    // Three extents with 4-byte offsets and lengths and no index take 3 * 8 = 24 bytes; a short
    // box fails here and not later, when the extents are read.
    loc.extents = r.take(size_t{loc.extent_count} * (index_size + offset_size + length_size));
    if (r.failed()) return ContainerError::eof();
    meta.locations.push_back(loc);
  }
  meta.has_iloc = true;
  return true;
}

ContainerResult<bool> read_iref(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  if (r.failed()) return ContainerError::eof();
  if (h.version > 1) return ContainerError::unsupported("unsupported iref version");
  const bool wide = h.version == 1;
  // Each child box is one reference group: its type is the reference type, followed by the from
  // ID, a count and that many to IDs, 16-bit in version 0 and 32-bit in version 1.
  while (r.remaining() > 0) {
    auto box = next_box(r);
    if (!box) return box.error();
    ByteReader& c = box->content;
    const uint32_t from = wide ? c.u32() : c.u16();
    const uint16_t count = c.u16();
    if (c.failed()) return ContainerError::eof();
    // The reservation grows with each child box, capped by what that box can still hold.
    meta.references.reserve(meta.references.size() + clamp_count(count, c, wide ? 4 : 2));
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t to = wide ? c.u32() : c.u16();
      if (c.failed()) return ContainerError::eof();
      meta.references.push_back({box->type, from, to});
    }
  }
  meta.has_iref = true;
  return true;
}

// An "auxC" property: its auxiliary type, compared up to its first NUL byte.
ContainerResult<bool> auxc_is_alpha(ByteReader r) {
  read_full_box_header(r);
  if (r.failed()) return ContainerError::eof();
  // rest is everything after the full-box header. Without a NUL the whole rest is compared, so
  // text with no terminator still matches when its length is right.
  const std::span<const uint8_t> rest = r.rest();
  const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
  const size_t len = static_cast<size_t>(nul - rest.begin());
  const size_t want = sizeof(kAlphaAuxType) - 1;
  return len == want && std::memcmp(rest.data(), kAlphaAuxType, want) == 0;
}

ContainerResult<bool> read_ipco(ByteReader r, Meta& meta) {
  while (r.remaining() > 0) {
    auto box = next_box(r);
    if (!box) return box.error();
    bool alpha = false;
    if (box->type == fourcc("auxC")) {
      auto is_alpha = auxc_is_alpha(box->content);
      if (!is_alpha) return is_alpha.error();
      alpha = *is_alpha;
    }
    // One entry per property in ipco order, auxC or not, so ipma's 1-based index i finds its flag
    // at i - 1; a second ipco would append after the first.
    meta.alpha_aux_property.push_back(alpha);
  }
  return true;
}

ContainerResult<bool> read_ipma(ByteReader r, Meta& meta) {
  const FullBoxHeader h = read_full_box_header(r);
  const uint32_t entry_count = r.u32();
  if (r.failed()) return ContainerError::eof();
  // Flag bit 0 selects 15-bit property indexes over 7-bit ones; version 0 uses 16-bit item IDs.
  const bool wide_index = (h.flags & 1) != 0;
  for (uint32_t i = 0; i < entry_count; ++i) {
    const uint32_t item = h.version < 1 ? r.u16() : r.u32();
    const uint8_t count = r.u8();
    if (r.failed()) return ContainerError::eof();
    for (uint8_t a = 0; a < count; ++a) {
      // The top bit is the "essential" flag; the rest is the property index.
      const uint16_t index = wide_index ? (r.u16() & 0x7FFF) : (r.u8() & 0x7F);
      if (r.failed()) return ContainerError::eof();
      // Index 0 is stored too; has_alpha_aux skips it.
      meta.associations.push_back({item, index});
    }
  }
  return true;
}

ContainerResult<bool> read_iprp(ByteReader r, Meta& meta) {
  while (r.remaining() > 0) {
    auto box = next_box(r);
    if (!box) return box.error();
    // Child boxes other than ipco and ipma are skipped.
    ContainerResult<bool> read = true;
    if (box->type == fourcc("ipco")) {
      read = read_ipco(box->content, meta);
    } else if (box->type == fourcc("ipma")) {
      read = read_ipma(box->content, meta);
    }
    if (!read) return read.error();
  }
  meta.has_iprp = true;
  return true;
}

ContainerResult<Meta> read_meta(ByteReader r) {
  const FullBoxHeader h = read_full_box_header(r);
  if (r.failed()) return ContainerError::eof();
  if (h.version != 0) return ContainerError::unsupported("unsupported meta version");
  Meta meta;
  while (r.remaining() > 0) {
    auto box = next_box(r);
    if (!box) return box.error();
    ContainerResult<bool> read = true;
    // Each known child may occur only once, and unknown ones are skipped; iref and iprp may be
    // absent, which leaves no references or properties.
    switch (box->type) {
      case fourcc("hdlr"):
        if (meta.has_hdlr) return ContainerError::invalid("meta holds more than one hdlr");
        read = read_hdlr(box->content, meta);
        break;
      case fourcc("pitm"):
        if (meta.primary_id) return ContainerError::invalid("meta holds more than one pitm");
        read = read_pitm(box->content, meta);
        break;
      case fourcc("iinf"):
        if (meta.has_iinf) return ContainerError::invalid("meta holds more than one iinf");
        read = read_iinf(box->content, meta);
        break;
      case fourcc("iloc"):
        if (meta.has_iloc) return ContainerError::invalid("meta holds more than one iloc");
        read = read_iloc(box->content, meta);
        break;
      case fourcc("iref"):
        if (meta.has_iref) return ContainerError::invalid("meta holds more than one iref");
        read = read_iref(box->content, meta);
        break;
      case fourcc("iprp"):
        if (meta.has_iprp) return ContainerError::invalid("meta holds more than one iprp");
        read = read_iprp(box->content, meta);
        break;
      default: break;
    }
    if (!read) return read.error();
  }
  // These checks run after all children are read, so the order of the boxes inside meta does not
  // matter.
  if (!meta.has_hdlr) return ContainerError::invalid("missing hdlr");
  if (!meta.primary_id) return ContainerError::invalid("missing pitm");
  if (!meta.has_iinf) return ContainerError::invalid("missing iinf");
  if (!meta.has_iloc) return ContainerError::invalid("missing iloc");
  return meta;
}

const ItemInfo* find_item(const Meta& meta, uint32_t id) {
  // Linear search; the first item with the ID wins.
  for (const ItemInfo& item : meta.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// True when `item` carries an auxC property of the alpha type.
ContainerResult<bool> has_alpha_aux(const Meta& meta, uint32_t item) {
  for (const PropertyAssociation& a : meta.associations) {
    // Associations are scanned in file order. An out-of-range index for this item is an error even
    // if a later association of the same item names the alpha property.
    if (a.item != item || a.index == 0) continue;
    if (a.index > meta.alpha_aux_property.size()) {
      return ContainerError::invalid("ipma names a property that ipco does not hold");
    }
    if (meta.alpha_aux_property[a.index - 1]) return true;
  }
  return false;
}

struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// Copies the item's extents, in order, into one buffer.
ContainerResult<Bytes> item_data(const Meta& meta, uint32_t id, std::span<const uint8_t> file,
                                 const std::vector<ByteRange>& mdats) {
  const ItemLocation* loc = nullptr;
  // The first iloc entry with the ID is used.
  for (const ItemLocation& l : meta.locations) {
    if (l.id == id) {
      loc = &l;
      break;
    }
  }
  if (!loc) return ContainerError::invalid("item has no iloc entry");
  if (loc->construction_method != 0) return ContainerError::unsupported("unsupported construction_method");
  if (loc->data_reference_index != 0) {
    return ContainerError::unsupported("item data in another file is not supported");
  }
  std::vector<ByteRange> ranges;
  ranges.reserve(loc->extent_count);
  uint64_t total = 0;
  // Works on a copy of the stored reader, so Meta is left unchanged and each call reads the
  // extents from their start.
  ByteReader extents = loc->extents;
  for (uint16_t i = 0; i < loc->extent_count; ++i) {
    const Extent e = loc->extent(extents);
    ByteRange range;
    // base_offset + offset must fit in 64 bits; when it does not, the extent counts as outside
    // every mdat.
    bool valid = loc->base_offset <= UINT64_MAX - e.offset;
    if (valid) {
      range.begin = loc->base_offset + e.offset;
      // A length of 0 runs to the end of the file, which only an mdat that reaches the end of the
      // file can hold.
      if (e.length == 0) {
        valid = range.begin <= file.size();
        range.end = file.size();
      } else {
        valid = range.begin <= UINT64_MAX - e.length;
        range.end = range.begin + e.length;
      }
    }
    // The extent must lie wholly inside the content of a single mdat; one that spans two adjacent
    // mdats is rejected.
    const bool inside = valid && std::any_of(mdats.begin(), mdats.end(), [&](const ByteRange& m) {
      return range.begin >= m.begin && range.end <= m.end;
    });
    if (!inside) return ContainerError::invalid("iloc contains an extent that is not in mdat");
    // Extents may overlap, but an item larger than the whole file could only
    // come from extents repeated over the same bytes: 65535 of them over a
    // large mdat would ask for thousands of times the input's size.
    total += range.end - range.begin;  // each is at most the file's size: no overflow
    // Two extents of 600 bytes each in a 1000-byte file add up to 1200 and are refused, even when
    // they overlap.
    if (total > file.size()) return ContainerError::invalid("item extents add up to more than the file");
    ranges.push_back(range);
  }
  Bytes data;
  // Reserving once means the copies below need no further allocation, and an allocation failure
  // becomes an out-of-memory error instead of an exception.
  try {
    data.reserve(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    return ContainerError::out_of_memory();
  } catch (const std::length_error&) {
    return ContainerError::out_of_memory();
  }
  for (const ByteRange& r : ranges) {
    // Every range lies inside an mdat of this file, so begin and end are at most file.size() and
    // the casts cannot overflow.
    data.insert(data.end(), file.begin() + static_cast<ptrdiff_t>(r.begin),
                file.begin() + static_cast<ptrdiff_t>(r.end));
  }
  return data;
}

}  // namespace

ContainerResult<AvifContainer> read_avif_container(std::span<const uint8_t> data) {
  ByteReader r(data);

  // The first box must be "ftyp": major brand, minor version, whole brands.
  {
    // A copy of the reader checks ftyp's size before next_box consumes the box, so r stays at the
    // start.
    ByteReader peek = r;
    const uint32_t size32 = peek.u32();
    const uint32_t type = peek.u32();
    if (peek.failed()) return ContainerError::eof();
    if (type != fourcc("ftyp")) return ContainerError::invalid("'ftyp' box must occur first");
    const uint64_t header = size32 == 1 ? 16 : 8;
    uint64_t size = size32;
    if (size32 == 1) {
      size = peek.u64();
      if (peek.failed()) return ContainerError::eof();
    } else if (size32 == 0) {
      size = header + peek.remaining();
    }
    // The content must hold major_brand and minor_version (8 bytes) plus whole 4-byte compatible
    // brands: a 20-byte ftyp passes, a 22-byte one does not.
    if (size < header + 8 || (size - header) % 4 != 0) return ContainerError::invalid("invalid ftyp size");
  }
  auto ftyp = next_box(r);
  if (!ftyp) return ftyp.error();
  // The size check above guarantees at least 8 bytes of content, so this read succeeds.
  const uint32_t major = ftyp->content.u32();
  if (major == fourcc("avis")) {
    return ContainerError::unsupported("Animated AVIF is not supported. Please use real AV1 videos instead.");
  }
  if (major != fourcc("avif")) return ContainerError::invalid("ftyp must be 'avif'");

  std::optional<Meta> meta;
  std::vector<ByteRange> mdats;
  // Top-level boxes other than meta and mdat are skipped, and mdat boxes may come before or after
  // meta.
  while (r.remaining() > 0) {
    auto box = next_box(r);
    if (!box) return box.error();
    if (box->type == fourcc("meta")) {
      if (meta) {
        return ContainerError::invalid(
            "There should be zero or one meta boxes per ISO 14496-12:2015 \xC2\xA7 8.11.1.1");
      }
      auto read = read_meta(box->content);
      if (!read) return read.error();
      meta = std::move(*read);
    } else if (box->type == fourcc("mdat")) {
      // The range covers the mdat's content without its header, starting where file_offset places
      // it in the file.
      const uint64_t begin = box->content.file_offset();
      mdats.push_back({begin, begin + box->content.remaining()});
    }
  }
  if (!meta) return ContainerError::invalid("missing meta");

  // read_meta has already required a pitm, so primary_id is set.
  const uint32_t primary = *meta->primary_id;
  const ItemInfo* info = find_item(*meta, primary);
  if (!info) return ContainerError::invalid("primary item is not in iinf");
  if (info->type == fourcc("grid")) return ContainerError::unsupported("Grid-based AVIF collage is not supported");
  if (info->type != fourcc("av01")) return ContainerError::invalid("primary_item_id type is not av01");

  // The alpha item: the first "auxl" reference from another item to the
  // primary whose source carries the alpha auxC type.
  std::optional<uint32_t> alpha;
  for (const ItemReference& ref : meta->references) {
    // Only auxl references that point at the primary from a different item are considered.
    if (ref.type != fourcc("auxl") || ref.to != primary || ref.from == primary) continue;
    auto is_alpha = has_alpha_aux(*meta, ref.from);
    if (!is_alpha) return is_alpha.error();
    if (*is_alpha) {
      alpha = ref.from;
      break;
    }
  }
  bool premultiplied = false;
  if (alpha) {
    // prem runs from the primary to its alpha item; without it the alpha is taken as straight.
    premultiplied = std::any_of(meta->references.begin(), meta->references.end(), [&](const ItemReference& ref) {
      return ref.type == fourcc("prem") && ref.from == primary && ref.to == *alpha;
    });
  }

  AvifContainer out;
  // The primary is copied first, so a bad primary extent is reported even when the alpha item is
  // also bad.
  auto primary_data = item_data(*meta, primary, data, mdats);
  if (!primary_data) return primary_data.error();
  out.primary_item = std::move(*primary_data);
  if (alpha) {
    auto alpha_data = item_data(*meta, *alpha, data, mdats);
    if (!alpha_data) return alpha_data.error();
    out.alpha_item = std::move(*alpha_data);
  }
  out.premultiplied_alpha = premultiplied;
  return out;
}

// A quick look at the first box's brands that does not parse the file.
bool avif_is_animated(std::span<const uint8_t> data) {
  const size_t n = data.size();
  if (n < 4) return false;
  auto word = [&](size_t at) { return ByteReader(data.subspan(at, 4)).u32(); };
  // b is the first box's 32-bit size, capped at the data size; sizes 0 and 1 keep the scan below
  // from running at all.
  const uint64_t b = std::min<uint64_t>(word(0), n);
  // Offset 8 holds the major brand.
  if (n >= 12 && word(8) == fourcc("avis")) return true;
  // Compatible brands start at 16, after the size, type, major brand and minor version; a 28-byte
  // first box gets offsets 16, 20 and 24 checked.
  for (uint64_t at = 16; b >= 16 && at + 4 <= b; at += 4) {
    if (word(static_cast<size_t>(at)) == fourcc("avis")) return true;
  }
  return false;
}

}  // namespace iw
