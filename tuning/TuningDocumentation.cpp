/*
 * Turns the current tuning into a single HTML page: a metadata block, an SVG pitch circle and a
 * table giving each degree's cents, the nearest known ratio and its deviation from the equal
 * division. All text is appended to one TextBuilder; createIntervalRow and createPitchCircleSvg
 * wrap the same append helpers that createHtml calls on its shared builder. The period is the
 * list's last value, or 1200 cents when there is none or it is not a finite value above 0, and
 * both the circle and the table are measured against it.
 */
#include "tuning/TuningDocumentation.h"

#include "tuning/TextBuilder.h"
#include "tuning/TuningEngine.h"

#include <cmath>
#include <charconv>

namespace
{
constexpr double defaultPeriod = 1200.0;

// Fixed-point text with exactly `decimals` decimals, rounded to nearest, independent
// of the process locale; -0.001 reads -0.00.
juce::String fixed (double value, int decimals)
{
    char buffer[400]; // the widest double in fixed notation is 309 digits plus sign and decimals
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// The text with &, <, > and " written as entities, in one pass.
void appendEscapedHtml (TextBuilder& out, const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    // plain is where the run of bytes not yet written starts; each entity first flushes that run,
    // so unescaped text is copied in whole pieces. Bytes of multi-byte UTF-8 characters are all
    // 0x80 or above and never match, so a byte-wise scan is enough. "a<b" writes "a", "&lt;", then
    // "b" after the loop.
    size_t plain = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const char* entity = nullptr;
        switch (bytes[i])
        {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            default: break;
        }

        if (entity != nullptr)
        {
            out << std::string_view (bytes + plain, i - plain) << entity;
            plain = i + 1;
        }
    }

    out << std::string_view (bytes + plain, size - plain);
}

double usablePeriod (double period)
{
    // NaN, infinities, 0 and negative periods all fall back to 1200 cents, so no later division by
    // the period sees them.
    return std::isfinite (period) && period > 0.0 ? period : defaultPeriod;
}

struct Point
{
    int x, y;
};

// A point on a circle around (200, 200); angle 0 of the period is at the top, clockwise.
Point onCircle (double fraction, double radius)
{
    // Subtracting a quarter turn puts fraction 0 at the top; since SVG's y axis points down,
    // rising angles run clockwise. Fraction 0.25 at radius 160 gives (360, 200), the right side.
    // The casts truncate toward zero.
    const double a = fraction * juce::MathConstants<double>::twoPi - juce::MathConstants<double>::halfPi;
    return { 200 + (int) (radius * std::cos (a)), 200 + (int) (radius * std::sin (a)) };
}

void appendMetadataItem (TextBuilder& out, const char* label, const juce::String& value)
{
    out << "    <div class=\"metadata-item\"><span class=\"metadata-label\">" << label
        << "</span><span class=\"metadata-value\">" << value << "</span></div>\n";
}

void appendIntervalRow (TextBuilder& out, int degree, double cents, int degreeCount, double period)
{
    const double d = TuningDocumentation::getEtDeviation (cents, degree, degreeCount, period);

    const char* cls = "pure";
    const char* sign = "";
    // Written as a negated <= so a NaN deviation is not counted as pure; a NaN then fails d > 0
    // and is marked flat. Within half a cent either way reads as pure.
    if (! (std::abs (d) <= 0.5))
    {
        cls = d > 0.0 ? "sharp" : "flat";
        // Only positive values need a sign added; fixed prints the minus of negative ones. Degree
        // 4 of 12 at 386.3 cents gives -13.70, flat.
        if (d > 0.0)
            sign = "+";
    }

    out << "<tr><td class=\"degree\">" << degree << "</td><td class=\"cents\">";
    // The ratio label is not escaped: the table's labels and the "~Nc" form contain none of the
    // four escaped characters.
    out.fixed (cents, 2) << "</td><td class=\"ratio\">" << TuningDocumentation::getRatioLabel (cents)
                         << "</td><td class=\"deviation " << cls << "\">" << sign;
    out.fixed (d, 2) << "</td></tr>";
}

void appendPitchCircleSvg (TextBuilder& svg, const std::vector<double>& intervals, double period)
{
    const double p = usablePeriod (period);
    // The last entry is the period itself, so N counts the degrees before it; an empty list gives
    // 0 and both loops below draw nothing.
    const int n = intervals.empty() ? 0 : (int) intervals.size() - 1;

    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 400\">\n"
        << "  <rect width=\"100%\" height=\"100%\" fill=\"#fffcf5\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"160\" fill=\"none\" stroke=\"#d4c9b5\" stroke-width=\"2\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"100\" fill=\"none\" stroke=\"#e5ddd0\" stroke-width=\"1\" stroke-dasharray=\"4,4\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"4\" fill=\"#8b7355\"/>\n";

    // Spokes: the equal division of the period into N steps.
    for (int i = 0; i < n; ++i)
    {
        const auto end = onCircle ((double) i / (double) n, 160.0);
        svg << "  <line x1=\"200\" y1=\"200\" x2=\"" << end.x << "\" y2=\"" << end.y
            << "\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n";
    }

    // One dot per degree at its own pitch. A degree whose position is not a
    // finite number has no place on the circle and is left out.
    for (int i = 0; i < n; ++i)
    {
        // A pitch above the period gives a fraction over 1 and wraps past the top. The spokes mark
        // the equal steps and the dots the real pitches, so the gap between them shows the
        // deviation.
        const double fraction = intervals[(size_t) i] / p;
        if (! std::isfinite (fraction))
            continue;

        const auto dot = onCircle (fraction, 160.0);
        const auto label = onCircle (fraction, 180.0);
        svg << "  <line x1=\"200\" y1=\"200\" x2=\"" << dot.x << "\" y2=\"" << dot.y
            << "\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
            << "  <circle cx=\"" << dot.x << "\" cy=\"" << dot.y
            << "\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
            << "  <text x=\"" << label.x << "\" y=\"" << label.y
            << "\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">"
            << i << "</text>\n";
    }

    svg << "  <text x=\"200\" y=\"250\" text-anchor=\"middle\" font-family=\"Georgia\" font-size=\"11\" fill=\"#7a6a52\">"
        << n << " notes</text>\n"
        << "</svg>";
}
} // namespace

double TuningDocumentation::getDocumentationPeriod (const std::vector<double>& intervals)
{
    // The last interval is the period; an empty list has none and gets 1200.
    return intervals.empty() ? defaultPeriod : usablePeriod (intervals.back());
}

const std::vector<ReferenceInterval>& TuningDocumentation::getReferenceIntervals()
{
    static const std::vector<ReferenceInterval> table {
        { 0, "1/1" },          { 21.5, "81/80" },      { 70.7, "25/24" },     { 84.5, "21/20" },
        { 90.2, "256/243" },   { 100, "2^(1/12)" },    { 111.7, "16/15" },    { 119.4, "15/14" },
        { 133.2, "27/25" },    { 150.6, "12/11" },     { 165, "11/10" },      { 182.4, "10/9" },
        { 200, "2^(2/12)" },   { 203.9, "9/8" },       { 231.2, "8/7" },      { 266.9, "7/6" },
        { 294.1, "32/27" },    { 300, "2^(3/12)" },    { 315.6, "6/5" },      { 347.4, "11/9" },
        { 386.3, "5/4" },      { 400, "2^(4/12)" },    { 407.8, "81/64" },    { 435.1, "9/7" },
        { 470.8, "21/16" },    { 498, "4/3" },         { 500, "2^(5/12)" },   { 551.3, "11/8" },
        { 582.5, "7/5" },      { 600, "2^(6/12)" },    { 617.5, "10/7" },     { 648.7, "16/11" },
        { 700, "2^(7/12)" },   { 702, "3/2" },         { 729.2, "32/21" },    { 764.9, "14/9" },
        { 782.5, "11/7" },     { 800, "2^(8/12)" },    { 813.7, "8/5" },      { 852.6, "18/11" },
        { 884.4, "5/3" },      { 900, "2^(9/12)" },    { 905.9, "27/16" },    { 933.1, "12/7" },
        { 968.8, "7/4" },      { 996.1, "16/9" },      { 1000, "2^(10/12)" }, { 1017.6, "9/5" },
        { 1049.4, "11/6" },    { 1088.3, "15/8" },     { 1100, "2^(11/12)" }, { 1109.8, "243/128" },
        { 1200, "2/1" },       { 1901.96, "3/1" },
    };
    return table;
}

juce::String TuningDocumentation::getRatioLabel (double cents)
{
    const ReferenceInterval* best = nullptr;
    // Only rows strictly closer than 5 cents qualify, and because the comparison is strict a tie
    // keeps the earlier row: 701 cents is 1 from both 700 and 702 and gets "2^(7/12)". 386.3 gives
    // "5/4"; 1650.5 finds nothing and reads "~1651c".
    double bestDistance = 5.0;
    for (const auto& row : getReferenceIntervals())
    {
        const double distance = std::abs (cents - row.cents);
        if (distance < bestDistance)
        {
            best = &row;
            bestDistance = distance;
        }
    }

    if (best != nullptr)
        return best->ratio;

    // Rounded half away from zero; printed rather than cast so huge values stay defined.
    return "~" + fixed (std::round (cents), 0) + "c";
}

double TuningDocumentation::getEtDeviation (double cents, int degree, int degreeCount, double period)
{
    // Degree 0 is the reference and always 0; a count of 0 or less would divide by zero. Degree 7
    // of 12 at 702 cents in a 1200 period gives 702 - 700 = +2.
    if (degree == 0 || degreeCount <= 0)
        return 0.0;
    return cents - ((double) degree / (double) degreeCount) * usablePeriod (period);
}

// The standalone row and circle use the same append functions as createHtml, so they produce
// identical markup.
juce::String TuningDocumentation::createIntervalRow (int degree, double cents, int degreeCount, double period)
{
    TextBuilder row;
    appendIntervalRow (row, degree, cents, degreeCount, period);
    return row.toString();
}

juce::String TuningDocumentation::createPitchCircleSvg (const std::vector<double>& intervals, double period)
{
    TextBuilder svg;
    appendPitchCircleSvg (svg, intervals, period);
    return svg.toString();
}

juce::String TuningDocumentation::getStyleSheet()
{
    // The class names here must match those the append functions write: metadata-item, degree,
    // cents, ratio, and deviation with pure, sharp or flat.
    return "* { box-sizing: border-box; margin: 0; padding: 0; }\n"
           "body { font-family: 'Georgia', 'Times New Roman', serif; background: linear-gradient(135deg, #f5f0e8 0%, #e8dfd3 100%); color: #3d3325; padding: 40px; max-width: 900px; margin: 0 auto; }\n"
           ".container { background: #fffcf5; border: 1px solid #c4b89a; border-radius: 8px; padding: 40px; box-shadow: 0 4px 20px rgba(61, 51, 37, 0.1); }\n"
           "h1 { font-size: 2.2em; color: #5c4d3a; border-bottom: 2px solid #8b7355; padding-bottom: 15px; margin-bottom: 10px; }\n"
           ".subtitle { color: #7a6a52; font-style: italic; margin-bottom: 30px; }\n"
           ".metadata { display: grid; grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); gap: 20px; margin-bottom: 30px; padding: 20px; background: #f9f6f0; border-radius: 6px; border-left: 4px solid #8b7355; }\n"
           ".metadata-item { display: flex; flex-direction: column; }\n"
           ".metadata-label { font-size: 0.75em; text-transform: uppercase; letter-spacing: 0.1em; color: #7a6a52; margin-bottom: 4px; }\n"
           ".metadata-value { font-size: 1.1em; font-weight: 600; color: #5c4d3a; }\n"
           "h2 { font-size: 1.4em; color: #5c4d3a; margin: 30px 0 15px 0; border-bottom: 1px solid #d4c9b5; padding-bottom: 8px; }\n"
           ".interval-table { width: 100%; border-collapse: collapse; margin: 20px 0; font-size: 0.95em; }\n"
           ".interval-table th { background: #8b7355; color: #fff; padding: 12px 15px; text-align: left; font-weight: 600; }\n"
           ".interval-table td { padding: 10px 15px; border-bottom: 1px solid #e5ddd0; }\n"
           ".interval-table tr:nth-child(even) { background: #faf7f2; }\n"
           ".interval-table tr:hover { background: #f0ebe0; }\n"
           ".degree { font-weight: 600; color: #5c4d3a; }\n"
           ".cents { font-family: 'Courier New', monospace; }\n"
           ".ratio { color: #6b5a42; }\n"
           ".deviation { font-family: 'Courier New', monospace; font-size: 0.9em; }\n"
           ".deviation.pure { color: #4a7c59; }\n"
           ".deviation.sharp { color: #c67b38; }\n"
           ".deviation.flat { color: #4a6fa5; }\n"
           ".pitch-circle { display: flex; justify-content: center; margin: 30px 0; }\n"
           ".pitch-circle svg { max-width: 400px; height: auto; }\n"
           ".footer { margin-top: 40px; padding-top: 20px; border-top: 1px solid #d4c9b5; font-size: 0.85em; color: #7a6a52; text-align: center; }\n"
           ".footer a { color: #8b7355; text-decoration: none; }\n"
           "@media print {\n"
           "  body { background: white; padding: 20px; }\n"
           "  .container { box-shadow: none; border: none; }\n"
           "}\n";
}

juce::String TuningDocumentation::createHtml (const TuningEngine& engine, const juce::String& productName)
{
    // Name, list, A4 and stretch from one moment: N is the list's own count.
    const auto tuning = engine.getSnapshot();
    const auto& intervals = tuning.intervals;
    // N is the list's own count, so table rows, spokes and the "Notes" value agree.
    const int n = intervals.empty() ? 0 : (int) intervals.size() - 1;
    const double period = getDocumentationPeriod (intervals);
    const double stretch = (double) tuning.octaveStretch;

    TextBuilder html;
    // The reservation only estimates the size: a fixed part, room per degree for a table row and
    // its circle dot, and the name twice for title and heading. A longer text still fits, as the
    // buffer grows.
    html.reserve (8192 + 512 * (size_t) n + 2 * (size_t) tuning.shownName.getNumBytesAsUTF8());

    html << "<!DOCTYPE html>\n"
         << "<html lang=\"en\">\n"
         << "<head>\n"
         << "  <meta charset=\"UTF-8\">\n"
         << "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
         << "  <title>";
    // Escaping keeps a name such as "A<B" from being read as markup.
    appendEscapedHtml (html, tuning.shownName);
    html << " - Tuning Documentation</title>\n"
         << "  <style>\n"
         << getStyleSheet()
         << "  </style>\n"
         << "</head>\n"
         << "<body>\n"
         << "<div class=\"container\">\n"
         << "  <h1>";
    appendEscapedHtml (html, tuning.shownName);
    html << "</h1>\n"
         << "  <p class=\"subtitle\">Microtonal Scale Documentation</p>\n"
         << "  <div class=\"metadata\">\n";
    appendMetadataItem (html, "Notes", juce::String (n));
    appendMetadataItem (html, "Period", fixed (period, 1) + " cents");
    appendMetadataItem (html, "Reference (A4)", fixed (tuning.a4Frequency, 1) + " Hz");
    // Stretch is listed only when it differs from 1 by more than 0.001, so 1.0005 is left out.
    if (std::abs (stretch - 1.0) > 0.001)
        appendMetadataItem (html, "Octave Stretch", fixed (stretch, 3));
    html << "  </div>\n"
         << "  <h2>Pitch Circle</h2>\n"
         << "  <div class=\"pitch-circle\">\n";
    // The circle shares the table's period, so dot angles and ET deviations are measured against
    // the same value.
    appendPitchCircleSvg (html, intervals, period);
    html << "  </div>\n"
         << "  <h2>Interval Table</h2>\n"
         << "  <table class=\"interval-table\">\n"
         << "    <thead><tr><th>Degree</th><th>Cents</th><th>Ratio</th><th>ET Deviation</th></tr></thead>\n"
         << "    <tbody>\n";
    // Rows cover degrees 0 to N-1; the closing period entry has no row.
    for (int i = 0; i < n; ++i)
    {
        html << "      ";
        appendIntervalRow (html, i, intervals[(size_t) i], n, period);
        html << "\n";
    }
    html << "    </tbody>\n"
         << "  </table>\n"
         << "  <div class=\"footer\">\n"
         << "    <p>Generated by <strong>";
    appendEscapedHtml (html, productName);
    // The timestamp is the local time when the page is built, so two exports of one tuning differ
    // here.
    html << "</strong> on " << juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M") << "</p>\n"
         << "  </div>\n"
         << "</div>\n"
         << "</body>\n"
         << "</html>";
    return html.toString();
}
