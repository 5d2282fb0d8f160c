#include "imaging/codec/container/container.h"

#include "imaging/codec/container/jfif_reader.h"
#include "imaging/codec/container/zunt.h"

// ZUNT: the compression driver writes the header and palette ahead of the encoder's bytes,
// which the write callback scrambles; the decoder gets everything in the parameter block.
Status ContainerFormat::write_headers(const CodecParams& params, int components,
                                      OutputWindow& window) const {
  switch (container_) {
    case kContainerJfif:
      return write_jfif_headers(params, components, window);
    case kContainerTiff:
      return write_jtif_headers(params, window);
    default:
      return st::ok;
  }
}

Status ContainerFormat::write_trailer(const CodecParams& params, OutputWindow& window) const {
  switch (container_) {
    case kContainerJfif:
      return write_jfif_trailer(window);
    case kContainerTiff:
      return write_jtif_trailer(params, window);
    default:
      return st::ok;
  }
}

// JTIF: the decoder reads the directory itself, from the file's first byte.
Status ContainerFormat::read_start(platform::File& file, FileReader& reader, CodecParams& params,
                                   ZuntTables& tables, ContainerFacts& facts) const {
  switch (container_) {
    case kContainerBare:
      return read_zunt_start(file, reader, params, tables, facts);
    case kContainerJfif:
      return read_jfif_start(file, reader, params, tables, facts);
    default:
      params.container = kContainerTiff;
      return st::ok;
  }
}

Status ContainerFormat::read_headers(InputSource& in, CodecParams& params,
                                     const StreamHeaders& out) const {
  switch (container_) {
    case kContainerJfif:
      return parse_markers(in, params, out.slots, out.numbers, out.components, out.frame);
    case kContainerTiff:
      return read_jtif_directory(in, params, out.slots, out.tiles, out.top_down, out.components);
    default:
      return st::ok;
  }
}

// The entries are answered by the container's code: no table of function pointers, whose
// addresses a position-independent program would have to write in at its start, and no object
// of the program's own.
std::optional<ContainerFormat> container_format(int16_t container) {
  switch (container) {
    case kContainerBare:
    case kContainerJfif:
    case kContainerTiff:
      return ContainerFormat(static_cast<Container>(container));
    default:
      return std::nullopt;
  }
}

Status read_container(int16_t container, platform::File& file, FileReader& reader,
                      CodecParams& params, ZuntTables& tables, ContainerFacts& facts) {
  reader.file = &file;
  // Any code but ZUNT's and JFIF's reads as JTIF, as the file kind probe answers.
  std::optional<ContainerFormat> format = container_format(container);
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
