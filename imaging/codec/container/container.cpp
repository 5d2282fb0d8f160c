#include "imaging/codec/container/container.h"

#include "imaging/codec/container/jfif_reader.h"
#include "imaging/codec/container/zunt.h"

namespace {

Status nothing_to_write(const CodecParams&, OutputWindow&) {
  return st::ok;
}

Status no_stream_headers(InputSource&, CodecParams&, const StreamHeaders&) {
  return st::ok;
}

// ZUNT: the compression driver writes the header and palette ahead of the encoder's bytes,
// which the write callback scrambles; the decoder gets everything in the parameter block.
constexpr ContainerFormat kZunt = {
    [](const CodecParams&, int, OutputWindow&) { return st::ok; },
    nothing_to_write,
    read_zunt_start,
    no_stream_headers,
    false,
};

constexpr ContainerFormat kJfif = {
    write_jfif_headers,
    [](const CodecParams&, OutputWindow& window) { return write_jfif_trailer(window); },
    read_jfif_start,
    [](InputSource& in, CodecParams& params, const StreamHeaders& out) {
      return parse_markers(in, params, out.slots, out.numbers, out.components, out.frame);
    },
    true,
};

// JTIF: the decoder reads the directory itself, from the file's first byte.
constexpr ContainerFormat kJtif = {
    [](const CodecParams& params, int, OutputWindow& window) {
      return write_jtif_headers(params, window);
    },
    write_jtif_trailer,
    [](platform::File&, FileReader&, CodecParams& params, ZuntTables&, ContainerFacts&) {
      params.container = kContainerTiff;
      return st::ok;
    },
    [](InputSource& in, CodecParams& params, const StreamHeaders& out) {
      return read_jtif_directory(in, params, out.slots, out.tiles, out.top_down, out.components);
    },
    true,
};

}  // namespace

const ContainerFormat* container_format(int16_t container) {
  switch (container) {
    case kContainerBare:
      return &kZunt;
    case kContainerJfif:
      return &kJfif;
    case kContainerTiff:
      return &kJtif;
    default:
      return nullptr;
  }
}

Status read_container(int16_t container, platform::File& file, FileReader& reader,
                      CodecParams& params, ZuntTables& tables, ContainerFacts& facts) {
  reader.file = &file;
  // Any code but ZUNT's and JFIF's reads as JTIF, as the file kind probe answers.
  const ContainerFormat* format = container_format(container);
  if (!format) format = container_format(kContainerTiff);
  SQZ_TRY(format->read_start(file, reader, params, tables, facts));
  if (file.seek(reader.stream_start) != reader.stream_start) return st::short_read;
  return st::ok;
}

ZuntCoding zunt_coding(const CodecParams& params, const ZuntTables& tables,
                       const ContainerFacts& facts) {
  ZuntCoding c;
  c.width = params.width;
  c.height = params.height;
  c.components = facts.components;
  c.h0 = params.h_sampling[0];
  c.v0 = params.v_sampling[0];
  c.luma_dc_step = tables.luma[0];
  c.chroma_dc_step = tables.chroma[0];
  return c;
}
