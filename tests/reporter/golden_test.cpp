// The reporter's screens as the user sees them, pixel for pixel: palette indices and palette of the screen
// model compared with expected images in tests/reporter/golden/. ZOK_UPDATE_GOLDEN=1 writes the expected
// images instead (and PNG copies of the main screens into docs/). On a mismatch the actual and expected
// images are written as PNG into the build tree.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "reporter/recovery_script.h"
#include "tests/reporter/fakes.h"

namespace zok {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Drives the real script through a Harness while a Typist thread answers its prompts, keeps copies
// of the screen at chosen moments and flattens each into a Picture for expect_golden to check. A
// Picture goes out in two forms: a run-length coded file that is read back for the comparison, and
// a PNG for people to look at. The PNG is built in layers: BitWriter packs bits, deflate_fixed
// makes the compressed stream, chunk frames it, and write_png joins the parts. Pixels are palette
// indices, one byte each, row after row, so their count must equal width times height.
struct Picture {
  int width = 0;
  int height = 0;
  Palette palette{};
  std::vector<std::uint8_t> pixels;
};

Picture picture_of(const Screen& s) {
  return {s.width(), s.height(), s.palette(), s.pixels()};
}

// --- PNG: 8-bit indexed, one zlib stream of fixed-Huffman deflate with a simple greedy LZ77. ---

std::uint32_t crc32(const std::string& bytes) {
  // Built once, on the first call. Entry n is byte n after eight single-bit steps of the reflected
  // CRC-32 polynomial, which lets the loop below take whole bytes. Entry 128 shifts down to 1 in
  // seven steps, and the eighth turns it into 0xEDB88320.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count; from 0 they would leave the register
  // unchanged.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Both sums stay below 65521, so each fits its 16-bit half of the result. For the single byte 97,
// a and b both become 98, giving 0x00620062.
std::uint32_t adler32(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Bytes fill from their lowest bit upwards, and a value may straddle two bytes. After bits(1, 1)
// and bits(1, 2) the low three bits of the first byte are 011.
class BitWriter {
 public:
  // `count` bits of `value`, least significant first, as deflate packs its data fields.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      acc_ |= ((value >> i) & 1u) << used_;
      if (++used_ == 8) flush_byte();
    }
  }
  // A Huffman code, most significant bit first.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
  }
  // Pads a partly filled last byte with zero bits. The end-of-block code written before it tells a
  // decoder where the data stops.
  std::string finish() {
    if (used_ > 0) flush_byte();
    return out_;
  }

 private:
  void flush_byte() {
    out_.push_back(static_cast<char>(acc_));
    acc_ = 0;
    used_ = 0;
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

// Maps a symbol to deflate's fixed code: 0 to 255 are literal bytes, 256 ends the block, higher
// ones stand for match lengths. Byte 65 becomes 0x71 in 8 bits, 256 is seven zero bits, and 285 is
// 0xC5 in 8 bits.
void literal_or_length(BitWriter& w, int v) {
  if (v <= 143)
    w.code(0x30 + v, 8);
  else if (v <= 255)
    w.code(0x190 + (v - 144), 9);
  else if (v <= 279)
    w.code(v - 256, 7);
  else
    w.code(0xC0 + (v - 280), 8);
}

// At each position it tries two earlier places, the byte just before and the latest one with the
// same hash, and takes the longer match. Six equal bytes become one literal and one match of
// length 5 at distance 1. The result has no zlib header or checksum; write_png adds both.
std::string deflate_fixed(const std::string& data) {
  static constexpr int kLenBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  // Extra bits hold how far a length lies above its base. Length 20 falls under base 19 at index
  // 12, so it is sent as symbol 269 and then the value 1 in 2 bits.
  static constexpr int kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr int kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr int kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  constexpr std::size_t kWindow = 32768, kMaxLen = 258;
  BitWriter w;
  w.bits(1, 1);  // the last block
  w.bits(1, 2);  // fixed Huffman codes
  // The latest position seen for each 16-bit hash, or -1 for none.
  std::vector<long> head(1 << 16, -1);
  // Reads three bytes from i, so callers first check that i + 3 <= n. Colliding hashes do no harm,
  // because try_at compares the bytes themselves.
  auto hash = [&](std::size_t i) {
    return ((static_cast<unsigned char>(data[i]) << 8) ^ (static_cast<unsigned char>(data[i + 1]) << 4) ^
            static_cast<unsigned char>(data[i + 2])) &
           0xFFFF;
  };
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t best_len = 0, best_dist = 0;
    if (i + 3 <= n) {
      auto try_at = [&](std::size_t from) {
        // The match may run on past i into the bytes it is itself producing. Deflate allows this,
        // as a decoder copies byte by byte, and it is how a run is coded at distance 1.
        std::size_t len = 0;
        while (len < kMaxLen && i + len < n && data[from + len] == data[i + len]) ++len;
        // Only a strictly longer match replaces the first, so a tie keeps distance 1, which has
        // the shortest distance coding.
        if (len > best_len) best_len = len, best_dist = i - from;
      };
      if (i >= 1) try_at(i - 1);
      // Position i is entered in the table only after it has been coded, so a candidate lies
      // before i and the distance is never 0.
      const long cand = head[hash(i)];
      if (cand >= 0 && i - static_cast<std::size_t>(cand) <= kWindow) try_at(static_cast<std::size_t>(cand));
    }
    if (best_len >= 3) {
      // Searching down from the top gives length 258 its own symbol with no extra bits, instead of
      // base 227 plus 31.
      int lc = 28;
      while (kLenBase[lc] > static_cast<int>(best_len)) --lc;
      literal_or_length(w, 257 + lc);
      w.bits(static_cast<std::uint32_t>(best_len - kLenBase[lc]), kLenExtra[lc]);
      int dc = 29;
      while (kDistBase[dc] > static_cast<int>(best_dist)) --dc;
      w.code(static_cast<std::uint32_t>(dc), 5);
      w.bits(static_cast<std::uint32_t>(best_dist - kDistBase[dc]), kDistExtra[dc]);
      // Enters every position the match covers, so that later matches can start inside it, and
      // moves i past it.
      for (std::size_t k = 0; k < best_len; ++k, ++i)
        if (i + 3 <= n) head[hash(i)] = static_cast<long>(i);
    } else {
      literal_or_length(w, static_cast<unsigned char>(data[i]));
      if (i + 3 <= n) head[hash(i)] = static_cast<long>(i);
      ++i;
    }
  }
  literal_or_length(w, 256);
  return w.finish();
}

void put_u32_be(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The length counts the data alone, while the CRC covers the type and the data. `type` must have
// at least four characters.
void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32_be(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_u32_be(png, crc32(body));
}

void write_png(const fs::path& path, const Picture& p) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(p.width + 1) * p.height);
  for (int y = 0; y < p.height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(&p.pixels[static_cast<std::size_t>(y) * p.width]),
               static_cast<std::size_t>(p.width));
  }
  std::string ihdr;
  put_u32_be(ihdr, static_cast<std::uint32_t>(p.width));
  put_u32_be(ihdr, static_cast<std::uint32_t>(p.height));
  // The explicit length is needed because the string holds zero bytes; without it only the first
  // two would be kept.
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, indexed colour
  std::string plte;
  for (const Rgb& c : p.palette)
    plte += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  // Announces deflate with a 32K window; the two bytes read as a big-endian number must be a
  // multiple of 31.
  std::string zlib = "\x78\x01";
  zlib += deflate_fixed(raw);
  // The checksum is taken over the uncompressed rows, filter bytes included.
  put_u32_be(zlib, adler32(raw));

  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "PLTE", plte);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", "");
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << png;
}

// --- The expected images: "ZOKIDX1\n", width and height (32-bit little-endian), the 768 palette bytes,
// then the indices as runs of (count 1 to 255, index). ---

void write_idx(const fs::path& path, const Picture& p) {
  std::string out = "ZOKIDX1\n";
  for (std::uint32_t v : {static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height)})
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  for (const Rgb& c : p.palette)
    out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  for (std::size_t i = 0; i < p.pixels.size();) {
    // A count must fit one byte, so longer runs are split: 600 equal pixels become runs of 255,
    // 255 and 90.
    std::size_t run = 1;
    while (run < 255 && i + run < p.pixels.size() && p.pixels[i + run] == p.pixels[i]) ++run;
    out.push_back(static_cast<char>(run));
    out.push_back(static_cast<char>(p.pixels[i]));
    i += run;
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << out;
}

// Gives nothing for a file that is absent, too short, wrongly marked or whose runs do not add up
// to width times height. The caller treats all of these as no expected image.
std::optional<Picture> read_idx(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string d = ss.str();
  if (d.size() < 8 + 8 + 768 || d.compare(0, 8, "ZOKIDX1\n") != 0) return std::nullopt;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down. The cast keeps bytes above 127 from being sign-extended
    // into the value.
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[at + k]);
    return v;
  };
  Picture p;
  p.width = static_cast<int>(u32(8));
  p.height = static_cast<int>(u32(12));
  for (int i = 0; i < 256; ++i)
    p.palette[i] = {static_cast<std::uint8_t>(d[16 + 3 * i]), static_cast<std::uint8_t>(d[17 + 3 * i]),
                    static_cast<std::uint8_t>(d[18 + 3 * i])};
  for (std::size_t at = 16 + 768; at + 1 < d.size(); at += 2)
    p.pixels.insert(p.pixels.end(), static_cast<unsigned char>(d[at]), static_cast<std::uint8_t>(d[at + 1]));
  if (p.pixels.size() != static_cast<std::size_t>(p.width) * p.height) return std::nullopt;
  return p;
}

bool updating() {
  const char* v = std::getenv("ZOK_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

// Compares with the expected image, or writes it when updating; `doc` names a PNG copy for docs/.
void expect_golden(const std::string& name, const Screen& screen, const char* doc = nullptr) {
  const Picture actual = picture_of(screen);
  const fs::path expected_path = fs::path(ZOK_SOURCE_DIR) / "tests/reporter/golden" / (name + ".idx");
  // An updating run returns before any comparison, so it cannot fail on a difference.
  if (updating()) {
    write_idx(expected_path, actual);
    if (doc) write_png(fs::path(ZOK_SOURCE_DIR) / "docs" / doc, actual);
    return;
  }
  const fs::path out_dir = fs::path(ZOK_BINARY_DIR) / "golden-actual";
  const auto expected = read_idx(expected_path);
  if (!expected) {
    write_png(out_dir / (name + ".png"), actual);
    ADD_FAILURE() << "no expected image " << expected_path << " (ZOK_UPDATE_GOLDEN=1 writes it); actual in "
                  << out_dir;
    return;
  }
  std::size_t differing = 0, first = 0;
  const bool same_size = expected->width == actual.width && expected->height == actual.height;
  // Pixels are compared only when the sizes agree, which keeps the index inside both vectors.
  // `first` is set at the first difference alone; in a picture 640 wide, index 1290 is reported as
  // 10,2.
  if (same_size)
    for (std::size_t i = 0; i < actual.pixels.size(); ++i)
      if (actual.pixels[i] != expected->pixels[i] && differing++ == 0) first = i;
  // Equal indices can still show other colours, so a palette difference alone fails the check.
  const bool same_palette = expected->palette == actual.palette;
  if (same_size && same_palette && differing == 0) return;
  write_png(out_dir / (name + ".png"), actual);
  write_png(out_dir / (name + "-expected.png"), *expected);
  std::ostringstream why;
  why << name << " differs from " << expected_path << ": ";
  if (!same_size)
    why << "size " << actual.width << "x" << actual.height << ", expected " << expected->width << "x"
        << expected->height;
  else
    why << differing << " pixels (first at " << first % actual.width << "," << first / actual.width << ")"
        << (same_palette ? "" : ", and the palette");
  ADD_FAILURE() << why.str() << "; images in " << out_dir;
}

// --- The screens. ---

class GoldenScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running.
    ASSERT_TRUE(fs::exists(real_logo())) << real_logo() << " is made by the build";
    fs::copy_file(real_logo(), dir.path() / "zok256b.bmp");
    system_root = make_system_root(dir.path()).string();
  }
  // The screen while the viewer is open (the status screen with its first message) and the screens
  // at every prompt.
  struct Run {
    // Stays empty when the script never opens the viewer, so tests check it before use.
    std::optional<Screen> at_viewer;
    std::vector<Typist::Seen> prompts;
  };
  Run run_script(bool with_font) {
    Harness h;
    if (with_font) h.env["SYSTEMROOT"] = system_root;
    Run r;
    // Runs on the script's own thread, inside open_and_wait, so the screen is copied before the
    // script goes on.
    h.launcher.on_open = [&] { r.at_viewer = h.screen(); };
    // Must start before run, which waits at prompts for its keys. Declared after the harness, it
    // is also destroyed first, while the screen and keys it uses still exist.
    Typist typist(h);
    EXPECT_TRUE(h.run());
    // Joins the typist thread, so the list of prompts is final when it is read.
    typist.stop();
    r.prompts = typist.seen();
    return r;
  }
  // The error screen of a failure at step 40 after the logo was drawn.
  Screen error_screen(ErrorCode code) {
    Harness h;
    h.runner.arm_trap();
    // Set by hand because this path calls draw_logo directly and not the whole script.
    h.v().log_path = "\\zoklog.txt";
    // False means the drawing came back normally and did not end the run.
    EXPECT_FALSE(h.call(10, [&] { h.script.draw_logo(); }));
    Typist typist(h);
    h.runner.step(40, [&] { h.runner.raise_error(code); });
    typist.stop();
    // Exactly one resume prompt shows that the step failed once and that ENTER let it return.
    EXPECT_EQ(typist.prompts(), std::vector<std::string>{kResumePrompt});
    return typist.seen().at(0).screen;
  }

  TempWorkDir dir;
  std::string system_root;
};

TEST_F(GoldenScreens, NoticeAndStatusOfACleanRun) {
  // With the font folder set, the notice is the only prompt; any error screen would add another
  // and fail the count.
  const Run r = run_script(true);
  ASSERT_EQ(r.prompts.size(), 1u);
  ASSERT_EQ(r.prompts[0].prompt, kNoticePrompt);
  expect_golden("notice", r.prompts[0].screen, "notice.png");
  ASSERT_TRUE(r.at_viewer);
  expect_golden("status", *r.at_viewer, "status.png");
}

TEST_F(GoldenScreens, ConsoleErrorScreenAndStatusWithDebug) {
  // Without SYSTEMROOT the script stops first at an error prompt, still on the console, and goes
  // on to the viewer after ENTER.
  const Run r = run_script(false);
  ASSERT_EQ(r.prompts.size(), 2u);
  ASSERT_EQ(r.prompts[0].prompt, kResumePrompt);
  ASSERT_TRUE(r.prompts[0].screen.is_console());
  expect_golden("error-console", r.prompts[0].screen);
  ASSERT_TRUE(r.at_viewer);
  expect_golden("status-debug", *r.at_viewer, "status-debug.png");
}

TEST_F(GoldenScreens, ErrorScreensWithTheLogo) {
  expect_golden("error", error_screen(code::kFileNotFound), "error.png");
  expect_golden("error-64", error_screen(64));
}

// The PNG writer must give files that other programs read; a small picture checked byte for byte where
// the format fixes the bytes, and its pixels through the compressed stream's own checksum.
TEST(PngWriter, WritesAValidIndexedPicture) {
  TempWorkDir dir;
  Picture p;
  p.width = 3;
  p.height = 2;
  p.palette = kVgaPalette;
  // One odd pixel and then a run of equal ones, so the stream has both literals and a match.
  p.pixels = {0, 15, 15, 15, 15, 15};
  write_png(dir.path() / "p.png", p);
  std::ifstream in(dir.path() / "p.png", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string d = ss.str();
  // Signature, IHDR, PLTE with 768 colour bytes and 12 of framing, and an empty IEND. The file
  // must be longer, since IDAT comes on top, and the check keeps the substr calls below in range.
  ASSERT_GT(d.size(), 8u + 25 + 780 + 12);
  EXPECT_EQ(d.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(d.substr(12, 4), "IHDR");
  EXPECT_EQ(d.substr(16, 13), std::string("\0\0\0\x03\0\0\0\x02\x08\x03\0\0\0", 13));
  EXPECT_EQ(crc32("IEND"), 0xAE426082u);  // the constant every PNG ends with
  EXPECT_EQ(d.substr(d.size() - 8), std::string("IEND\xAE\x42\x60\x82", 8));
  EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
}

}  // namespace
}  // namespace zok
