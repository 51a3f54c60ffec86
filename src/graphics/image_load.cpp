// LoadLayerImage: the decoders of image_decode.h writing straight into a layer's buffer.
#include "graphics/image_load.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/image_decode.h"
#include "graphics/layer.h"
#include "platform/text.h"
#include "resource/pack_format.h"
#include "resource/resource_lookup.h"

#include <cstdio>
#include <cstdlib>

namespace zn {

namespace {

// The decoders' buffer is the layer's own, by the layer buffer rule.
class LayerSink : public ImageSink {
public:
  LayerSink(Layer *layer, const std::string &name) : layer_(layer), name_(name) {}
  std::uint8_t *Allocate(int width, int height) override {
    std::uint8_t *old = layer_->source_pixels;
    std::uint8_t *buf = AllocateLayerPixels(old, width, height, name_.c_str());
    if (!buf) return nullptr;
    if (layer_->toned_pixels == old) layer_->toned_pixels = nullptr; // went with the old buffer
    // The size changes together with the buffer: after a failed allocation the layer never
    // claims more pixels than its buffer holds.
    layer_->source_pixels = layer_->pixels = buf;
    layer_->width = layer_->image_width = width;
    layer_->height = layer_->image_height = height;
    return buf;
  }

private:
  Layer *layer_;
  const std::string &name_;
};

bool NamedOnly(const std::string &name) {
  int type = FileTypeFromName(name);
  return type == 7 || type == 8;
}

} // namespace

int LoadLayerImage(Engine &e, Layer *layer, const std::string &name, const char *command) {
  if (name.empty()) return ResetLayerToEmpty(e, layer);
  FileRecord rec;
  std::string full_name;
  int found;
  if (NamedOnly(name)) {
    // .zcg and .psd are only found when named; the base-name search does not try them.
    full_name = NormaliseFileName(name);
    int r = ProbeFile(e, full_name, &rec, true);
    found = r < 0 ? -1 : (r > 0 ? 0 : 1);
  } else {
    found = FindByBaseName(e, &rec, &full_name, name, kKindImage);
  }
  if (found < 0) return -1;
  if (found > 0) return ResetLayerToEmpty(e, layer);

  layer->use_alpha = 0;
  // The type the lookup reports decides the decoder, never the name: a pack member may hold a
  // .zcg picture under its picture's name (znpack --zcg), and a member or cached file of no
  // image type (0 included) is refused below whatever its name ends with.
  const int type = rec.type;
  if (type == 7) return ReportError(kErrPhotoshop, 0, name);
  if (type != 1 && type != 2 && type != 3 && type != 4 && type != 8 && type != 9) {
    // The message names the file as found, extension and all. A pack member whose extension is
    // a picture's but whose entry has no type code comes from an archive of an earlier znpack,
    // which the tool can mend: say so where its author looks.
    if (rec.state == kSourcePack && type == 0 && FileTypeFromName(full_name) != 0 &&
        rec.pack_number >= 0 &&
        static_cast<std::size_t>(rec.pack_number) < e.resource.pack_list.size())
      std::fprintf(stderr,
                   "zanove: %s in %s has no type code (written by an earlier znpack); "
                   "\"znpack repair-types\" on that archive sets it\n",
                   Utf8FromSjis(full_name).c_str(),
                   e.resource.pack_list[rec.pack_number].real_path.c_str());
    return ReportError(kErrNotImageType, 0, command, full_name);
  }
  DecodeEnvironment env;
  env.plugin = &e.resource.compressor;
  env.workers = &e.workers;
  env.direct3d = e.graphics.direct3d_active;
  if (type == 9) {
    // E-mote data is played by the GPU renderer's player, which this build does not have:
    // without Direct3D the layer is a small empty placeholder, with it the load fails.
    LayerSink sink(layer, name);
    if (!sink.Allocate(2, 2)) return -1;
    if (env.direct3d) {
      layer->gpu_kind = 2;
      ShowMessage("", Sjis("E-mote 読込に失敗しました. = %s"), name);
      return -1;
    }
  } else {
    if (LoadFile(e, &rec, full_name) != 0) return -1;
    LayerSink sink(layer, name);
    DecodeResult r = DecodeByType(type, rec.data.get(), rec.size, sink, env);
    // A bitmap form that is not drawn is named in the message.
    std::string form;
    if (r.code == kErrBmpCompressed)
      form = Sjis(BmpRefusalWords(ClassifyBmpRefusal(rec.data.get(), rec.size)));
    rec.data.reset();
    if (!r.ok()) {
      if (r.code == kErrBmpCompressed) return ReportError(r.code, 0, name, form);
      if (r.code == kDecodeSinkRefused) return -1;
      if (r.code == kDecodeMessage) {
        ShowMessageText("", r.message ? r.message : "");
        return -1;
      }
      return ReportError(r.code, 0, name);
    }
    layer->use_alpha = sink.use_alpha ? 1 : 0;
  }
  layer->image_width = layer->width;
  layer->image_height = layer->height;
  NeutraliseTransparent(layer);
  if (layer->toned_pixels && layer->toned_pixels != layer->source_pixels)
    std::free(layer->toned_pixels);
  layer->toned_pixels = nullptr;
  layer->pixels = layer->source_pixels;
  if (e.platform) e.frame.last_frame_time = e.platform->Now();
  return 0;
}

} // namespace zn
