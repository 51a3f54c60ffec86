// Image decoders: Windows bitmaps, PNG, JPEG, GIF, the engine's .zcg, plus the E-mote and
// Photoshop cases. Each decodes a file held in memory into 32-bit B, G, R, A pixels, rows top to
// bottom with a stride of width x 4, into a buffer that an ImageSink provides. The decoders
// report nothing themselves: they return a DecodeResult that the caller reports (LoadLayerImage
// with the image's name), so tools, tests and benchmarks can use them quietly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct CompressorPlugin;
class WorkerPool;

// Largest width or height any image may have.
constexpr int kMaxImageSide = 8192;

// Error codes of the decoders.
enum ImageError : int {
  kErrNotImageType = 100030,  // extension not an image type
  kErrBmpMagic = 100070,      // bitmap without "BM" (or too short for its headers)
  kErrBmpOffset = 100080,     // pixel-data offset below 11, or data/palette outside the file
  kErrBmpCompressed = 100090, // compressed bitmap (masks aside), or a form we do not decode
  kErrImageSize = 100091,     // width or height above 8192 (or not positive) in a header
  kErrBmpTopDown = 100092,    // top-down bitmap
  kErrPng = 100200,           // PNG library structures or decode failure
  kErrJpeg = 100210,          // JPEG decode failure
  kErrGif = 100215,           // GIF decode failure
  kErrPhotoshop = 100220,     // Photoshop file
  kErrBitmapBuffers = 104030, // small bitmap buffers could not be allocated
};

// Outcome of a decode. `code` 0 and no message: decoded.
struct DecodeResult {
  int code = 0;                  // six-digit error code, or kDecodeSinkRefused / kDecodeMessage
  const char *message = nullptr; // message-box text for the failures that have no code
  bool ok() const { return code == 0; }
};
// The sink refused the buffer (it reported why itself).
constexpr int kDecodeSinkRefused = -1;
// The failure is only shown as a message box (`message`), no error code.
constexpr int kDecodeMessage = -2;

// Message texts of the .zcg decoder (shown in a box with an empty title).
constexpr const char *kZcgCheckError = "File Check Error.";
constexpr const char *kZcgPart1Error = "Uncompress Status Error 1.";
constexpr const char *kZcgPart2Error = "Uncompress Status Error 2.";

// Receives a decoded image: asked once for a buffer for the image's size.
class ImageSink {
public:
  virtual ~ImageSink() = default;
  // A buffer of at least width x height x 4 bytes, cleared to 0, or null (already reported).
  virtual std::uint8_t *Allocate(int width, int height) = 0;
  bool use_alpha = false; // set by the decoder: the image's alpha bytes are meant to be used
};

// What a decoder needs beyond the bytes: the compressor plug-in and the worker pool (.zcg).
struct DecodeEnvironment {
  const CompressorPlugin *plugin = nullptr; // null: .zcg method 2 fails
  WorkerPool *workers = nullptr;            // null or not running: expand inline
  bool direct3d = false;                    // .psb: E-mote data goes to the GPU renderer
};

// What a bitmap's headers say, checked against the file (ParseBmpHeader).
struct BmpInfo {
  std::uint32_t header_size = 0; // information header: 12 (OS/2 core), 40 or larger
  int width = 0, height = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t pixel_offset = 0;
  std::size_t stride = 0;
  bool masked = false; // 32 bits with channel masks (compression 3 or 6)
  // Masks of R, G, B, A in a 32-bit pixel: each one run of bits, none sharing a bit. A colour
  // mask of 0 gives 0; an alpha mask of 0 means no alpha.
  std::uint32_t masks[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
  bool byte_masks = true;             // every mask is 0 or one whole byte
  int channel_byte[4] = {2, 1, 0, 3}; // with byte_masks: byte of R, G, B, A (-1: mask 0)
  bool alpha_unused = false;          // 32 bits whose alpha bits are 0 in every pixel
  std::uint32_t palette[256] = {};    // B, G, R, 255 for the palette depths
};
// Reads and checks a bitmap's headers, palette and pixel-data extent without decoding the
// rows: 0, or the code DecodeBmp would fail with. Cheap enough for checking whole games.
int ParseBmpHeader(const std::uint8_t *data, std::size_t size, BmpInfo *info);

// The forms of bitmap that ParseBmpHeader refuses with kErrBmpCompressed.
enum class BmpForm {
  kNone,             // not one of them (ParseBmpHeader does not give 100090)
  kShortHeader,      // information header under 40 bytes, other than the 12-byte core one
  kOs2CoreBits,      // OS/2 core header with a bit count other than 1, 4, 8, 24
  kRunLength,        // RLE4 or RLE8 (bits says which)
  kHuffman,          // OS/2 2.x Huffman (its compression 3)
  kOs2RunLength24,   // OS/2 2.x RLE24 (its compression 4)
  kOs2Compressed,    // OS/2 2.x with another compression
  kJpeg,             // compression 4: a JPEG picture inside
  kPng,              // compression 5: a PNG picture inside
  kBits16,           // 16 bits per pixel
  kMasks,            // 32 bits with masks that are not runs of bits, or that overlap
  kOtherCompression, // any other compression method
  kBitCount,         // a bit count not decoded (not 1, 4, 8, 16, 24, 32)
};
struct BmpRefusal {
  BmpForm form = BmpForm::kNone;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 0;
};
// Which form of a bitmap refused with kErrBmpCompressed it is.
BmpRefusal ClassifyBmpRefusal(const std::uint8_t *data, std::size_t size);
// Words (UTF-8, Japanese) naming that form in the engine's 100090 message.
std::string BmpRefusalWords(const BmpRefusal &r);
DecodeResult DecodeBmp(const std::uint8_t *data, std::size_t size, ImageSink &sink);
DecodeResult DecodePng(const std::uint8_t *data, std::size_t size, ImageSink &sink);
DecodeResult DecodeJpeg(const std::uint8_t *data, std::size_t size, ImageSink &sink);
DecodeResult DecodeGif(const std::uint8_t *data, std::size_t size, ImageSink &sink);
DecodeResult DecodeZcg(const std::uint8_t *data, std::size_t size, ImageSink &sink,
                       const DecodeEnvironment &env);
// Decodes a JPEG as greyscale samples (one byte per pixel) into `grey` (cell alpha parts).
DecodeResult DecodeJpegGrey(const std::uint8_t *data, std::size_t size, int *width, int *height,
                            std::vector<std::uint8_t> *grey);

// Decodes by `FileTypeCode` (1 bmp, 2 png, 3 jpg, 4 gif, 7 psd, 8 zcg, 9 psb). A .psb without
// Direct3D gives a 2 x 2 empty image; with it, E-mote is not available here and fails.
DecodeResult DecodeByType(int type, const std::uint8_t *data, std::size_t size, ImageSink &sink,
                          const DecodeEnvironment &env);

// An image in a plain vector: for tools, tests and benchmarks.
struct DecodedImage {
  int width = 0, height = 0;
  bool use_alpha = false;
  std::vector<std::uint8_t> pixels; // width x height x 4 bytes, BGRA, top-down
};

// A sink that fills a DecodedImage. `max_pixels` bounds the buffer (0: no bound beyond the
// side limit); a larger image is refused with kDecodeSinkRefused.
class VectorSink : public ImageSink {
public:
  explicit VectorSink(DecodedImage *out, std::size_t max_pixels = 0)
      : out_(out), max_pixels_(max_pixels) {}
  std::uint8_t *Allocate(int width, int height) override;

private:
  DecodedImage *out_;
  std::size_t max_pixels_;
};

// Decodes a file into `out` (see DecodeByType); `use_alpha` copied from the sink.
DecodeResult DecodeImage(int type, const std::uint8_t *data, std::size_t size, DecodedImage *out,
                         const DecodeEnvironment &env = {});

// Sets every pixel whose alpha byte is 0 to 0x00808080 (neutral grey, transparent).
void NeutraliseTransparentPixels(std::uint8_t *bgra, std::size_t pixel_count);

// Human-readable text for a failed DecodeResult (tools and tests).
std::string DescribeDecodeResult(const DecodeResult &r);

} // namespace zn
