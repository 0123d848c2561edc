// SPDX-License-Identifier: MIT
// koraxctl history --svg: the picture rendered by a real renderer (rsvg-convert, Debian's librsvg2-bin) to
// PNG, and the pixels read back where each bar must stand and end. The PNG is decoded here with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "historyfixture.h"
#include "historyreport.h"
#include "toolrun.h"

namespace {

// An 8-bit RGB or RGBA PNG without interlace, as rsvg-convert writes it, decoded to rows of RGBA.
struct Image {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    std::uint32_t at(double x, double y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        return static_cast<std::uint32_t>(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    }
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
}

bool decodePng(const std::string& bytes, Image& image, std::string& why)
{
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return why = "no PNG signature", false;
    std::string idat;
    int channels = 0;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) return why = "chunk past the end", false;
        if (type == "IHDR") {
            image.width = bigEndian(bytes, at + 8);
            image.height = bigEndian(bytes, at + 12);
            const int depth = bytes[at + 16], colour = bytes[at + 17], interlace = bytes[at + 20];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
                return why = "not 8-bit RGB(A) without interlace", false;
            channels = colour == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            idat += bytes.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t stride = image.width * static_cast<std::size_t>(channels);
    std::vector<std::uint8_t> raw((stride + 1) * image.height);
    uLongf size = static_cast<uLongf>(raw.size());
    if (channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) !=
            Z_OK ||
        size != raw.size())
        return why = "IDAT does not inflate to the image", false;
    std::vector<std::uint8_t> previous(stride, 0), row(stride);
    image.rgba.assign(image.width * image.height * 4, 0);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    return why = "unknown filter", false;
            }
            row[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
        for (std::size_t x = 0; x < image.width; ++x)
            for (int k = 0; k < 4; ++k)
                image.rgba[(y * image.width + x) * 4 + static_cast<std::size_t>(k)] =
                    k < channels ? row[x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)] : 255;
        previous = row;
    }
    return true;
}

std::uint32_t colourOf(koraxctl::Ending ending)
{
    return static_cast<std::uint32_t>(std::strtoul(koraxctl::svgColour(ending) + 1, nullptr, 16));
}

std::string at(const char* time, const char* rest) { return std::string(time) + " 2026-03-01 " + rest + "\n"; }

class HistorySvg : public ::testing::Test {
protected:
    TimeZone Berlin;
    TempFolder Folder{"korax-history-svg-"};
};

TEST_F(HistorySvg, BarsStandWhereTheOutagesAreWhenRendered)
{
    const std::string renderer = "/usr/bin/rsvg-convert";
    if (!fileExists(renderer)) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    // Four outages, one for each ending that a finished log can show: 200 s to mains, 300 s to a shutdown
    // with battery low at 120 s, 450 s to a host that went down, and 150 s with the log ending in it.
    const std::string log = at("08:00:00", "PRI_POW SEC_POW ") + at("08:10:00", "SEC_POW ") +
                            at("08:13:20", "PRI_POW SEC_POW ") + at("09:00:00", "SEC_POW ") +
                            at("09:02:00", "SEC_POW BAT_LOW ") + at("09:05:00", " KORAX shutdown has started") +
                            at("09:30:00", "PRI_POW SEC_POW ") + at("10:00:00", "SEC_POW ") +
                            at("10:07:30", "SEC_POW BAT_LOW ") + at("11:00:00", "PRI_POW SEC_POW ") +
                            at("12:00:00", "SEC_POW ") + at("12:02:30", "SEC_POW BAT_LOW ");
    writeFile(Folder.file("koraxmonitor.log"), log);
    writeFile(Folder.file("config.korax"),
              "Logfile=" + Folder.file("koraxmonitor.log") + "\nSleep=5\nTurnOffTime=240\n");
    FakeHost host = FakeHost::withBoots({"2026-03-01 09:29:00", "2026-03-01 10:59:00"});
    host.running = true;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::string svg = Folder.file("history.svg");
    koraxctl::runHistory({"--settings", Folder.file("config.korax"), "--svg", svg}, host, out, err);
    std::fclose(out);
    std::fclose(err);
    ASSERT_TRUE(fileExists(svg));

    const std::string png = Folder.file("history.png");
    const ToolResult r = runTool({renderer, "--format=png", "--background-color=white", "-o", png, svg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image image;
    std::string why;
    ASSERT_TRUE(decodePng(readFile(png), image, why)) << why;

    // The axis ends at 600 s, the round figure above the longest outage; TurnOffTime 240 s lies inside.
    using L = koraxctl::SvgLayout;
    const double perSecond = L::Width / 600.0;
    // One month in the calendar, so the bars begin below its one row.
    const double top = L::barsTopFor(1);
    struct Bar {
        double seconds;
        koraxctl::Ending ended;
        double lowAfter;  // -1 without
    };
    const std::vector<Bar> bars = {{200, koraxctl::Ending::Mains, -1},
                                   {300, koraxctl::Ending::Shutdown, 120},
                                   {450, koraxctl::Ending::HostDown, 450},
                                   {150, koraxctl::Ending::Ongoing, 150}};
    const std::uint32_t white = 0xffffff;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double middle = top + static_cast<double>(i) * L::RowHeight + L::RowHeight / 2;
        const double end = L::Left + bars[i].seconds * perSecond;
        const std::uint32_t colour = colourOf(bars[i].ended);
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(image.at(L::Left + 4, middle), colour);
        EXPECT_EQ(image.at(end - 4, middle), colour);
        // Away from the TurnOffTime line, the right of the bar is background.
        const double beyond = end + 6;
        if (std::abs(beyond - (L::Left + 240 * perSecond)) > 4 && beyond < L::Left + L::Width) {
            EXPECT_EQ(image.at(beyond, middle), white);
        }
        if (bars[i].lowAfter > 0) {
            EXPECT_EQ(image.at(L::Left + bars[i].lowAfter * perSecond, middle), 0x000000u);
        }
    }
    // The TurnOffTime is a dashed line: along it many pixels are dark (smoothed, so not quite black), and the
    // column a little to its left has none between the bars.
    const auto dark = [&](double x, double y) {
        const std::uint32_t p = image.at(x, y);
        return (p >> 16 & 0xff) < 110 && (p >> 8 & 0xff) < 110 && (p & 0xff) < 110;
    };
    const double turnOff = L::Left + 240 * perSecond;
    int onLine = 0, beside = 0;
    for (double y = top; y < top + 4 * L::RowHeight; ++y) {
        onLine += dark(turnOff, y) ? 1 : 0;
        beside += dark(turnOff - 8, y) ? 1 : 0;
    }
    EXPECT_GT(onLine, 30);
    EXPECT_EQ(beside, 0);

    // The calendar: 1 March is the first day of its row, 31 days across the width. The outage of 12:00,
    // drawn last, is a mark in its colour half a day in; the host-down of 10:00 has the black triangle above
    // its mark, and a row's background shows where no outage is.
    const double dayWidth = L::Width / 31;
    const double row = L::CalendarTop + L::MonthHeight / 2;
    EXPECT_EQ(image.at(L::Left + 0.5 * dayWidth, row), colourOf(koraxctl::Ending::Ongoing));
    EXPECT_EQ(image.at(L::Left + 10.0 / 24 * dayWidth, L::CalendarTop + 1), 0x000000u);
    EXPECT_EQ(image.at(L::Left + 10 * dayWidth, row), 0xf2f2f2u);
    // ... and beside its bar, past the dashed stretch to the next line (an hour on, so to the axis's end).
    EXPECT_EQ(image.at(L::Left + L::Width + 9, top + 2 * L::RowHeight + 4 + 7), 0x000000u);
}

// The pictures that docs/history.md shows, each of a log in docs/, must be what the tool makes of it.
class HistoryDocumentationPicture : public ::testing::TestWithParam<const char*> {
protected:
    TimeZone Berlin;
    TempFolder Folder{"korax-history-svg-"};
};

TEST_P(HistoryDocumentationPicture, IsTheToolsOwn)
{
    const std::string docs = std::string(KORAX_SOURCE_DIR) + "/docs/";
    const std::string name = GetParam();
    writeFile(Folder.file("config.korax"), "Logfile=/var/log/koraxmonitor.log\nSleep=5\nTurnOffTime=300\n");
    FakeHost host;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::string svg = Folder.file("history.svg");
    koraxctl::runHistory({"--settings", Folder.file("config.korax"), "--svg", svg, docs + name + ".log"}, host, out,
                         err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(readFile(svg), readFile(docs + name + ".svg"))
        << "run: TZ=Europe/Berlin koraxctl history --settings (TurnOffTime=300, Sleep=5) --svg docs/" << name
        << ".svg docs/" << name << ".log";
}

INSTANTIATE_TEST_SUITE_P(Docs, HistoryDocumentationPicture, ::testing::Values("history-sample", "history-year"),
                         [](const auto& info) { return std::string(info.param) == "history-sample" ? "sample" : "year"; });

}  // namespace
