/*
 * Tests the widget self-test command, which renders the widget offscreen into a PNG, prints the
 * path and pixel size, and returns a Status. Each test gets its own scratch directory from the
 * fixture. The written file is read back through libpng to check its size, its opacity and
 * individual pixel colours. Other tests cover the fallback path under TMPDIR, the error when the
 * parent folder is absent, and the fixed figures that selfTestInputs hands to the renderer.
 */
#include "widgetselftest.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "support/env.h"
#include "support/scratch.h"
#include "widgetstate.h"

using namespace vpn;
namespace fs = std::filesystem;

namespace {

// colorType stays -1 when the file cannot be opened; otherwise it is 1 if the stored format has
// alpha and 0 if not. width and height stay 0 unless the whole read succeeds.
struct Picture {
    int width = 0, height = 0, colorType = -1;
    std::vector<std::uint8_t> rgba;
};

// Reads an 8-bit RGBA PNG with libpng's simplified interface.
Picture readPNG(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture pic;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
    pic.colorType = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 1 : 0;
    // colorType is taken from the stored format before this line overwrites it. libpng then
    // converts whatever is stored into 8-bit RGBA, so each pixel is exactly 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    pic.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr)) return pic;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    return pic;
}

std::tuple<int, int, int, int> pixel(const Picture& p, int x, int y) {
    // Row-major, 4 bytes per pixel. In a 190-wide picture, (132, 103) starts at byte (103 × 190 +
    // 132) × 4 = 78,808.
    const std::uint8_t* q = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    return {q[0], q[1], q[2], q[3]};
}

class WidgetSelfTest : public ::testing::Test {
protected:
    test::ScratchDataDir scratch;
    std::string dir() const { return scratch.root(); }
};

TEST_F(WidgetSelfTest, WritesAnOpaquePictureWithTheDownloadGaugeFull) {
    const std::string out = dir() + "/shot.png";
    testing::internal::CaptureStdout();
    const Status st = widgetSelfTestWith({"widget-selftest", out}, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.error().text;
    EXPECT_EQ(printed, "widget 已离屏渲染: " + out + " (190x516)\n");

    const Picture pic = readPNG(out);
    ASSERT_EQ(pic.width, 190);
    ASSERT_EQ(pic.height, 516);
    EXPECT_EQ(pic.colorType, 1);
    // Walks only the alpha bytes (offset 3, stride 4); i / 4 names the failing pixel.
    for (std::size_t i = 3; i < pic.rgba.size(); i += 4) ASSERT_EQ(pic.rgba[i], 255) << "pixel " << i / 4;
    // 41.7 Mbps against the 30 Mbps default: the band is filled to its end
    // (390°, near the lower right) and fully heated.
    EXPECT_EQ(pixel(pic, 132, 103), std::make_tuple(255, 59, 48, 255));
    // The live dot is green.
    const auto [r, g, b, a] = pixel(pic, 177, 11);
    EXPECT_GT(g, r + 80);
}

TEST_F(WidgetSelfTest, WithoutAPathWritesIntoTheTemporaryFolder) {
    // TMPDIR points at the scratch directory, so the empty path argument resolves to
    // widget-selftest.png inside it.
    test::ScopedEnv tmp("TMPDIR", dir());
    testing::internal::CaptureStdout();
    const Status st = widgetSelfTestWith({"widget-selftest", ""}, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.error().text;
    const std::string want = (fs::path(dir()) / "widget-selftest.png").string();
    EXPECT_EQ(printed, "widget 已离屏渲染: " + want + " (190x516)\n");
    EXPECT_EQ(readPNG(want).width, 190);
}

TEST_F(WidgetSelfTest, UnwritablePathIsTheError) {
    testing::internal::CaptureStdout();
    // The folder "missing" is never created, so opening the file fails before anything is printed.
    const std::string out = dir() + "/missing/shot.png";
    const Status st = widgetSelfTestWith({"widget-selftest", out}, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "open " + out + ": no such file or directory");
}

TEST_F(WidgetSelfTest, SelfTestFiguresSettleOnTheirValues) {
    const WidgetFrameInputs in = selfTestInputs();
    EXPECT_TRUE(in.live);
    // Speeds are bytes per second; × 8 ÷ 1e6 gives Mbps, so 41.7 Mbps is 5,212,500 bytes/s.
    EXPECT_NEAR(in.downSpeed * 8 / 1e6, 41.7, 1e-9);
    EXPECT_NEAR(in.upSpeed * 8 / 1e6, 6.3, 1e-9);
    // Only the sums of the session and lifetime totals are pinned, not how they split between down
    // and up.
    EXPECT_EQ(in.sessDown + in.sessUp, 346'030'080);
    EXPECT_EQ(in.lifeDown + in.lifeUp, 10'439'622'656);
}

}  // namespace
