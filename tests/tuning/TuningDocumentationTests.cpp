/*
 * Pins the HTML tuning page produced by TuningDocumentation. The default tuning's whole page is
 * compared literally, and the other tests cover interval rows with ratio labels and deviation
 * classes, the SVG pitch circle's coordinates, name escaping, and unusable periods or degrees.
 * Helpers rebuild the exact markup lines the generator writes, so any change to indentation,
 * attribute order or colours shows up as a failure. A final test compares a complex page byte for
 * byte with a stored golden file.
 */
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"
#include "tuning/TuningLibrary.h"

#include "tuning/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace
{
// The regex is compiled once and swaps " on YYYY-MM-DD HH:MM</p>" for " on DATE</p>", so pages
// from different runs compare equal.
std::string page (const TuningEngine& engine)
{
    // The footer carries the current date and time; mask it.
    const auto html = TuningDocumentation::createHtml (engine, "K-Vessik").toStdString();
    static const std::regex date (" on \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}</p>");
    return std::regex_replace (html, date, " on DATE</p>");
}

// Splits on LF only and always keeps the piece after the last LF, so "a\n" gives {"a", ""}. A CR
// would remain inside a line.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
        result.push_back (text.substr (start, end - start));
    result.push_back (text.substr (start));
    return result;
}

// rfind(prefix, 0) can only match at position 0, so this is a prefix test. The indentation inside
// the prefix tells table rows (six spaces) apart from other lines.
std::vector<std::string> linesStartingWith (const std::string& text, const std::string& prefix)
{
    std::vector<std::string> result;
    for (auto& l : lines (text))
        if (l.rfind (prefix, 0) == 0)
            result.push_back (l);
    return result;
}

// One interval-table row exactly as written. The deviation cell's class is pure, sharp or flat.
std::string row (int degree, const char* cents, const char* ratio, const char* cls, const char* deviation)
{
    return std::string ("      <tr><td class=\"degree\">") + std::to_string (degree) + "</td><td class=\"cents\">" + cents
         + "</td><td class=\"ratio\">" + ratio + "</td><td class=\"deviation " + cls + "\">" + deviation + "</td></tr>";
}

std::string item (const char* label, const char* value)
{
    return std::string ("    <div class=\"metadata-item\"><span class=\"metadata-label\">") + label
         + "</span><span class=\"metadata-value\">" + value + "</span></div>";
}

// A spoke and a degree line share their start and differ only in colour and width. The tests rely
// on that to tell them apart.
std::string spoke (int x, int y)
{
    return "  <line x1=\"200\" y1=\"200\" x2=\"" + std::to_string (x) + "\" y2=\"" + std::to_string (y)
         + "\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>";
}

std::string dotLine (int x, int y)
{
    return "  <line x1=\"200\" y1=\"200\" x2=\"" + std::to_string (x) + "\" y2=\"" + std::to_string (y)
         + "\" stroke=\"#8b7355\" stroke-width=\"2\"/>";
}

// Degree labels use the same angles as the spokes but sit further out.
std::string label (int x, int y, int degree)
{
    return "  <text x=\"" + std::to_string (x) + "\" y=\"" + std::to_string (y)
         + "\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">"
         + std::to_string (degree) + "</text>";
}

bool hasNonNumber (const std::string& text)
{
    // A whole-word, case-insensitive match, so "info" does not match while a bare "inf" or "NaN"
    // does.
    static const std::regex nonNumber ("\\b(nan|inf)\\b", std::regex::icase);
    return std::regex_search (text, nonNumber);
}

// Every coordinate attribute of the picture is an integer on the 400 x 400 canvas.
bool coordinatesOnCanvas (const std::string& svg)
{
    // Each coordinate must be one to three digits and at most 400, so a sign, decimal point or
    // exponent fails. When no coordinate is found the result is false, so an empty picture does
    // not pass.
    static const std::regex coordinate (" (?:x|y|cx|cy|x1|y1|x2|y2)=\"([^\"]*)\"");
    int found = 0;
    for (std::sregex_iterator it (svg.begin(), svg.end(), coordinate), end; it != end; ++it, ++found)
    {
        const auto value = (*it)[1].str();
        if (! std::regex_match (value, std::regex ("\\d{1,3}")) || std::stoi (value) > 400)
            return false;
    }
    return found > 0;
}

// Spoke ends for 12 equal steps: 200 + trunc(160 cos a), 200 + trunc(160 sin a), a = i/12 * 2pi - pi/2.
const int twelveSpokes[12][2] = { { 200, 40 },  { 279, 62 },  { 338, 120 }, { 360, 200 }, { 338, 279 }, { 279, 338 },
                                  { 200, 360 }, { 120, 338 }, { 62, 280 },  { 40, 200 },  { 62, 120 },  { 120, 62 } };
// The same angles at radius 180 (degree labels).
const int twelveLabels[12][2] = { { 200, 20 },  { 289, 45 },  { 355, 110 }, { 380, 200 }, { 355, 289 }, { 289, 355 },
                                  { 200, 380 }, { 110, 355 }, { 45, 290 },  { 20, 200 },  { 45, 110 },  { 110, 45 } };
} // namespace

TEST (TuningDocumentation, DefaultTuningPageHasTheDocumentedLayout)
{
    TuningEngine engine;
    const auto html = page (engine);

    EXPECT_EQ (html.find ('\r'), std::string::npos) << "lines end with LF; the file writer makes CR LF";
    EXPECT_FALSE (hasNonNumber (html));

    const std::string head = "<!DOCTYPE html>\n"
                             "<html lang=\"en\">\n"
                             "<head>\n"
                             "  <meta charset=\"UTF-8\">\n"
                             "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                             "  <title>12-TET Standard - Tuning Documentation</title>\n"
                             "  <style>\n"
                             + TuningDocumentation::getStyleSheet().toStdString()
                             + "  </style>\n"
                               "</head>\n";
    // ASSERT_EQ, because the body comparison below starts at head.size() and only makes sense once
    // the head matched.
    ASSERT_EQ (html.substr (0, head.size()), head);

    std::string body = "<body>\n"
                       "<div class=\"container\">\n"
                       "  <h1>12-TET Standard</h1>\n"
                       "  <p class=\"subtitle\">Microtonal Scale Documentation</p>\n"
                       "  <div class=\"metadata\">\n"
                       + item ("Notes", "12") + "\n" + item ("Period", "1200.0 cents") + "\n"
                       + item ("Reference (A4)", "440.0 Hz") + "\n"
                       + "  </div>\n"
                         "  <h2>Pitch Circle</h2>\n"
                         "  <div class=\"pitch-circle\">\n"
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 400\">\n"
                         "  <rect width=\"100%\" height=\"100%\" fill=\"#fffcf5\"/>\n"
                         "  <circle cx=\"200\" cy=\"200\" r=\"160\" fill=\"none\" stroke=\"#d4c9b5\" stroke-width=\"2\"/>\n"
                         "  <circle cx=\"200\" cy=\"200\" r=\"100\" fill=\"none\" stroke=\"#e5ddd0\" stroke-width=\"1\" stroke-dasharray=\"4,4\"/>\n"
                         "  <circle cx=\"200\" cy=\"200\" r=\"4\" fill=\"#8b7355\"/>\n";
    // All 12 spokes come first. Each degree then adds its line, its dot of radius 8 and its label,
    // in that order.
    for (auto& s : twelveSpokes)
        body += spoke (s[0], s[1]) + "\n";
    for (int i = 0; i < 12; ++i)
    {
        const int x = twelveSpokes[i][0], y = twelveSpokes[i][1];
        body += dotLine (x, y) + "\n";
        body += "  <circle cx=\"" + std::to_string (x) + "\" cy=\"" + std::to_string (y)
              + "\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n";
        body += label (twelveLabels[i][0], twelveLabels[i][1], i) + "\n";
    }
    body += "  <text x=\"200\" y=\"250\" text-anchor=\"middle\" font-family=\"Georgia\" font-size=\"11\" fill=\"#7a6a52\">12 notes</text>\n"
            "</svg>  </div>\n"
            "  <h2>Interval Table</h2>\n"
            "  <table class=\"interval-table\">\n"
            "    <thead><tr><th>Degree</th><th>Cents</th><th>Ratio</th><th>ET Deviation</th></tr></thead>\n"
            "    <tbody>\n";
    // Degree 0 reads 1/1, and the other 12-TET degrees get 2^(i/12) labels. All sit on their
    // spokes, so each row is pure with 0.00 deviation.
    body += row (0, "0.00", "1/1", "pure", "0.00") + "\n";
    for (int i = 1; i < 12; ++i)
    {
        const auto cents = std::to_string (i * 100) + ".00";
        const auto ratio = "2^(" + std::to_string (i) + "/12)";
        body += row (i, cents.c_str(), ratio.c_str(), "pure", "0.00") + "\n";
    }
    body += "    </tbody>\n"
            "  </table>\n"
            "  <div class=\"footer\">\n"
            "    <p>Generated by <strong>K-Vessik</strong> on DATE</p>\n"
            "  </div>\n"
            "</div>\n"
            "</body>\n"
            "</html>";

    // The rest of the page after the head, including the masked footer, must match byte for byte.
    EXPECT_EQ (html.substr (head.size()), body);
}

TEST (TuningDocumentation, PythagoreanRowsNameTheNearestIntervalAndDeviation)
{
    TuningEngine engine;
    // Preset 1 is the Pythagorean scale, as the title checks below confirm.
    engine.setTemperamentPreset (1);
    const auto html = page (engine);

    EXPECT_NE (html.find ("  <title>Pythagorean - Tuning Documentation</title>\n"), std::string::npos);
    EXPECT_NE (html.find ("  <h1>Pythagorean</h1>\n"), std::string::npos);

    // The deviation is the degree's cents minus its 12-ET step; for example, 294.13 − 300 = −5.87,
    // which is flat. A label names the nearest table interval within 5 cents: 113.69 is 1.96 above
    // 16/15 (111.73).
    const std::vector<std::string> expected {
        row (0, "0.00", "1/1", "pure", "0.00"),
        row (1, "113.69", "16/15", "sharp", "+13.69"),   // 111.7 is the only row within 5 cents
        row (2, "203.91", "9/8", "sharp", "+3.91"),
        row (3, "294.13", "32/27", "flat", "-5.87"),
        row (4, "407.82", "81/64", "sharp", "+7.82"),
        row (5, "498.05", "4/3", "flat", "-1.95"),
        row (6, "611.73", "~612c", "sharp", "+11.73"),  // nothing within 5 cents
        row (7, "701.96", "3/2", "sharp", "+1.96"),     // 702 is nearer than 700
        row (8, "815.64", "8/5", "sharp", "+15.64"),
        row (9, "905.87", "27/16", "sharp", "+5.87"),
        row (10, "996.09", "16/9", "flat", "-3.91"),
        row (11, "1109.78", "243/128", "sharp", "+9.78"),
    };
    EXPECT_EQ (linesStartingWith (html, "      <tr>"), expected);
}

TEST (TuningDocumentation, NonOctaveScalesAreDrawnOnTheirOwnPeriod)
{
    TuningEngine engine;
    applyLibraryEntry (engine, "nonoctave/bohlenpierceET");
    auto html = page (engine);

    // The period is shown to one decimal: 1901.955 becomes 1902.0.
    EXPECT_NE (html.find (item ("Notes", "13")), std::string::npos);
    EXPECT_NE (html.find (item ("Period", "1902.0 cents")), std::string::npos);
    EXPECT_NE (html.find (">13 notes</text>\n</svg>"), std::string::npos);
    // A spoke and a degree line for each of the 13 degrees; the period entry gets neither.
    EXPECT_EQ (linesStartingWith (html, "  <line x1=\"200\" y1=\"200\"").size(), 26u) << "13 spokes and 13 dots";
    EXPECT_EQ (linesStartingWith (html, "      <tr>").size(), 13u);
    // Equal steps of the tritave sit on their own spokes and deviate by nothing.
    for (auto& r : linesStartingWith (html, "      <tr>"))
        EXPECT_NE (r.find ("deviation pure\">"), std::string::npos) << r;
    // 1901.955/13 ≈ 146.30 cents. 12/11 (≈150.64) is 4.34 cents away, within the 5-cent label
    // window.
    EXPECT_NE (html.find (row (1, "146.30", "12/11", "pure", "0.00")), std::string::npos);

    // A period below the octave is documented as the scale's own period, not as 1200.
    applyLibraryEntry (engine, "nonoctave/gamma");
    html = page (engine);
    EXPECT_NE (html.find (item ("Period", "737.1 cents")), std::string::npos);
    EXPECT_NE (html.find (">21 notes</text>"), std::string::npos);
    for (auto& r : linesStartingWith (html, "      <tr>"))
        EXPECT_NE (r.find ("deviation pure\">"), std::string::npos) << r;
    // The step is 737.1/21 = 35.1 cents, so degree 20 is 20·35.1 = 702.00 and deviates by nothing.
    EXPECT_NE (html.find (row (20, "702.00", "3/2", "pure", "0.00")), std::string::npos);
    // Degree 10 (351 cents) lies just before the middle of the 737.1-cent period, i.e. near the bottom.
    EXPECT_NE (html.find (dotLine (223, 358)), std::string::npos);
}

TEST (TuningDocumentation, SpokesDivideThePeriodClockwiseFromTheTop)
{
    const std::vector<double> twelve { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 };
    const auto svg = TuningDocumentation::createPitchCircleSvg (twelve, 1200).toStdString();

    std::vector<std::string> expected;
    for (auto& s : twelveSpokes)
        expected.push_back (spoke (s[0], s[1]));
    // 24 lines from the centre: 12 spokes plus 12 degree lines. The final 1200 is the period and
    // gets no line.
    EXPECT_EQ (linesStartingWith (svg, "  <line x1=\"200\" y1=\"200\" x2=\"").size(), 24u);
    std::vector<std::string> spokes;
    // Spokes are picked out by their colour and width, because degree lines share the same prefix.
    for (auto& l : lines (svg))
        if (l.find ("stroke=\"#e5ddd0\" stroke-width=\"1\"/>") != std::string::npos && l.rfind ("  <line", 0) == 0)
            spokes.push_back (l);
    EXPECT_EQ (spokes, expected);
    // The picture ends exactly with "</svg>", with no trailing newline.
    EXPECT_EQ (svg.substr (svg.size() - 6), "</svg>");

    // The dots follow the degrees, not the spokes: a just major third sits before the 400-cent spoke.
    const auto just = TuningDocumentation::createPitchCircleSvg ({ 0, 386.3137, 1200 }, 1200).toStdString();
    // 386.3137 cents is 115.89° round the circle, i.e. 25.89° from the right, giving 200 +
    // trunc(143.9) and 200 + trunc(69.9).
    EXPECT_NE (just.find (dotLine (343, 269)), std::string::npos) << just;
    EXPECT_NE (just.find (">2 notes</text>"), std::string::npos);
}

TEST (TuningDocumentation, RatioLabelsAndDeviationClasses)
{
    struct LabelCase
    {
        double cents;
        const char* label;
    };
    // The label table holds whole cents, so 701 is exactly 1 from both 700 and 702 and the earlier
    // 700 row wins. The window is strictly under 5 cents: 4.99 gives 1/1, while 5.0 is rounded and
    // marked with "~".
    const LabelCase labels[] = {
        { 0, "1/1" },        { 113.685, "16/15" }, { 701.955, "3/2" },   { 498.045, "4/3" },  { 701.0, "2^(7/12)" }, // a tie goes to the earlier row
        { 1901.955, "3/1" }, { 1200.0, "2/1" },    { 1250, "~1250c" },   { 2400, "~2400c" },  { 1234.5, "~1235c" },
        { -1234.5, "~-1235c" }, { -3.0, "1/1" },   { 4.99, "1/1" },      { 5.0, "~5c" },
    };
    for (const auto& c : labels)
        EXPECT_EQ (TuningDocumentation::getRatioLabel (c.cents), juce::String (c.label)) << c.cents;

    struct RowCase
    {
        double cents;
        const char* cls;
        const char* deviation;
    };
    // Within ±0.5 the row is pure, and beyond that sharp or flat. 99.999 prints "-0.00", keeping
    // its sign. 250 is measured against degree 1's step (100), not the nearest step, giving
    // +150.00.
    const RowCase rows[] = {
        { 100.5, "pure", "0.50" },  { 100.51, "sharp", "+0.51" }, { 99.49, "flat", "-0.51" },
        { 99.5, "pure", "-0.50" },  { 99.999, "pure", "-0.00" },  { 250, "sharp", "+150.00" },
    };
    for (const auto& c : rows)
    {
        const auto r = TuningDocumentation::createIntervalRow (1, c.cents, 12, 1200).toStdString();
        EXPECT_NE (r.find (std::string ("<td class=\"deviation ") + c.cls + "\">" + c.deviation + "</td></tr>"), std::string::npos)
            << c.cents << ": " << r;
    }

    EXPECT_EQ (TuningDocumentation::getEtDeviation (50, 0, 12, 1200), 0.0) << "degree 0 never deviates";
    // The ET step is period/count, here 1901.955/13.
    EXPECT_DOUBLE_EQ (TuningDocumentation::getEtDeviation (146.3, 1, 13, 1901.955), 146.3 - 1901.955 / 13);
}

TEST (TuningDocumentation, OctaveStretchAndNameAreShownSafely)
{
    TuningEngine engine;
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Slendro <b>& \"friends\"");
    engine.setMasterTune (432.0);
    auto html = page (engine);
    // With no octave stretch set, the stretch item is left out.
    EXPECT_EQ (html.find ("Octave Stretch"), std::string::npos);
    EXPECT_NE (html.find ("  <title>Slendro &lt;b&gt;&amp; &quot;friends&quot; - Tuning Documentation</title>"), std::string::npos);
    EXPECT_NE (html.find ("  <h1>Slendro &lt;b&gt;&amp; &quot;friends&quot;</h1>"), std::string::npos);
    EXPECT_EQ (html.find ("<b>"), std::string::npos);
    EXPECT_NE (html.find (item ("Reference (A4)", "432.0 Hz")), std::string::npos);

    engine.setOctaveStretch (1.05f);
    html = page (engine);
    const auto stretchItem = item ("Octave Stretch", "1.050");
    ASSERT_NE (html.find (stretchItem), std::string::npos);
    // Once present, the stretch item follows the reference item.
    EXPECT_LT (html.find (item ("Reference (A4)", "432.0 Hz")), html.find (stretchItem));
}

// The documentation never divides by a zero or non-finite period and never writes
// a non-number into the picture.
TEST (TuningDocumentation, UnusablePeriodsAndDegreesNeverReachThePicture)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const auto reference = TuningDocumentation::createPitchCircleSvg ({ 0, 300, 700, 1200 }, 1200);
    // Every unusable period falls back to 1200, so the picture equals the reference. The deviation
    // is then 700 − 2·(1200/3) = −100.
    for (double period : { 0.0, -1200.0, nan, inf, -inf })
    {
        const auto svg = TuningDocumentation::createPitchCircleSvg ({ 0, 300, 700, 1200 }, period);
        EXPECT_EQ (svg, reference) << "period " << period << " is drawn on the octave";
        EXPECT_TRUE (coordinatesOnCanvas (svg.toStdString()));
        EXPECT_DOUBLE_EQ (TuningDocumentation::getEtDeviation (700, 2, 3, period), -100.0) << period;
        EXPECT_FALSE (hasNonNumber (TuningDocumentation::createIntervalRow (2, 700, 3, period).toStdString()));
    }

    // The last entry is used only when it is finite and positive; otherwise 1200 is used, even for
    // an empty list.
    EXPECT_EQ (TuningDocumentation::getDocumentationPeriod ({ 0, 100, 0 }), 1200.0);
    EXPECT_EQ (TuningDocumentation::getDocumentationPeriod ({}), 1200.0);
    EXPECT_EQ (TuningDocumentation::getDocumentationPeriod ({ 0, nan }), 1200.0);
    EXPECT_EQ (TuningDocumentation::getDocumentationPeriod ({ 0, 737.1 }), 737.1);

    // Degrees that are not finite numbers get no dot; the others are drawn as usual.
    const auto svg = TuningDocumentation::createPitchCircleSvg ({ 0, nan, inf, 600, 1200 }, 1200).toStdString();
    EXPECT_FALSE (hasNonNumber (svg)) << svg;
    EXPECT_TRUE (coordinatesOnCanvas (svg)) << svg;
    // Dots are drawn only for the finite degrees 0 and 600; 600 sits at the bottom, (200, 360).
    EXPECT_EQ (linesStartingWith (svg, "  <circle cx=\"").size(), 3u + 2u) << "three fixed circles, two dots";
    EXPECT_NE (svg.find (dotLine (200, 360)), std::string::npos);
    // The note count still includes the two non-finite degrees: five entries minus the period.
    EXPECT_NE (svg.find (">4 notes</text>"), std::string::npos);

    // Huge but finite degrees stay on the circle.
    const auto far = TuningDocumentation::createPitchCircleSvg ({ 0, 1.0e300, 1200 }, 1200).toStdString();
    // A finite degree of 1e300 must still give coordinates on the canvas.
    EXPECT_FALSE (hasNonNumber (far));
    EXPECT_TRUE (coordinatesOnCanvas (far)) << far;

    // No degrees at all: no spokes, no rows, no division by zero.
    EXPECT_EQ (TuningDocumentation::getEtDeviation (100, 1, 0, 1200), 0.0);
    // An empty list with period 0 must give no lines at all and report 0 notes.
    const auto empty = TuningDocumentation::createPitchCircleSvg ({}, 0).toStdString();
    EXPECT_EQ (linesStartingWith (empty, "  <line").size(), 0u);
    EXPECT_NE (empty.find (">0 notes</text>"), std::string::npos);
}

// The page is built in one pass; its bytes are those the page has always had.
TEST (TuningDocumentation, PageIsByteForByteTheKnownOutput)
{
    TuningEngine engine;
    std::vector<double> list { 0 };
    for (int i = 1; i < 60; ++i)
        list.push_back (i * 1200.0 / 59.0 + std::sin (i) * 7.3 - (i == 17 ? 2000.0 : 0.0));
    list.push_back (1200.0 + 1.955);
    // The name mixes non-ASCII UTF-8 letters, markup characters, quotes and a tab, so escaping and
    // encoding are part of the golden bytes.
    ASSERT_TRUE (engine.setScale (list, juce::String::fromUTF8 ("Odd \xc3\xbcn\xc3\xaf <b>& \"q\"\tend")));
    engine.setMasterTune (432.25);
    engine.setOctaveStretch (1.05f);
    engine.setTonicNote (5);

    // createHtml is called directly rather than through page(), because the product name here also
    // carries markup characters.
    const auto html = TuningDocumentation::createHtml (engine, "K-Vessik <&>").toStdString();
    // The same timestamp mask as page(), applied before comparing with the golden page.
    static const std::regex date (" on \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}</p>");

    // The golden page is read from the source tree through KV_SOURCE_DIR, and ASSERT_TRUE stops
    // the test if it cannot be read.
    const auto golden = juce::File (KV_SOURCE_DIR).getChildFile ("tests/tuning/golden/page.html");
    juce::MemoryBlock expected;
    ASSERT_TRUE (golden.loadFileAsData (expected));
    EXPECT_EQ (std::regex_replace (html, date, " on DATE</p>"), expected.toString().toStdString());
}
