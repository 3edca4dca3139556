// Coverage across runs, end to end: the counts file, the merge of a
// campaign's shards (byte for byte the single run's files), the merge of
// runs and its refusals, the comparison of two runs, and the page in
// headless Chromium (its holes list, visible counts, stamp, and a header
// that stays in view when scrolled).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <unistd.h>

#ifdef TARNWHEEL_HAVE_ZLIB
#include <zlib.h>
#endif

#include "e2e.h"

namespace {

const std::string CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;

program_result campaign(const std::vector<std::string> &args) { return run_command(CAMPAIGN, args); }

bool exists(const std::string &path)
{
    bool there = false;
    read_file(path, &there);
    return there;
}

const char *const SUFFIXES[] = {"", ".html", ".counts"};

// A campaign with --coverage DIR/NAME; its three files are checked to exist.
void covered_run(const temp_dir &dir, const std::string &name, std::vector<std::string> args)
{
    args.insert(args.end(), {"--coverage", dir.file(name), "--out", dir.file(name + ".res")});
    program_result r = campaign(args);
    ASSERT_TRUE(r.exited(0)) << join(args) << ": " << r.err;
    for (const char *s : SUFFIXES)
        ASSERT_TRUE(exists(dir.file(name + s))) << name << s;
}

// Shards of a campaign, each with --coverage SHARD.coverage, merged with
// --merge --coverage, give the files of the campaign run in one piece,
// byte for byte; so does --merge-coverage of the shards' counts files, in
// any order.
TEST(CoverageRuns, ShardsMergeIntoTheSingleRun)
{
    temp_dir dir;
    const std::vector<std::string> range = {"--seeds", "5:30", "--insns", "300", "--generator", "wide"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = range;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    covered_run(dir, "whole", with({"--jobs", "2"}));
    std::vector<std::string> shards, counts;
    for (int i = 0; i < 3; i++) {
        std::string s = dir.file("shard-" + std::to_string(i));
        program_result r = campaign(with({"--shard", std::to_string(i) + "/3", "--jobs", "1", "--out", s,
                                          "--coverage", s + ".coverage"}));
        ASSERT_TRUE(r.exited(0)) << r.err;
        shards.push_back(s);
        counts.insert(counts.begin(), s + ".coverage.counts"); // the last shard first
    }
    std::vector<std::string> merge = {"--merge"};
    merge.insert(merge.end(), shards.begin(), shards.end());
    merge.insert(merge.end(), {"--out", dir.file("merged.res"), "--coverage", dir.file("merged")});
    program_result m = campaign(merge);
    ASSERT_TRUE(m.exited(0)) << m.err;
    std::vector<std::string> add = {"--merge-coverage"};
    add.insert(add.end(), counts.begin(), counts.end());
    add.insert(add.end(), {"--coverage", dir.file("added")});
    program_result a = campaign(add);
    ASSERT_TRUE(a.exited(0)) << a.err;
    EXPECT_EQ(read_file(dir.file("merged.res")), read_file(dir.file("whole.res")));
    for (const char *s : SUFFIXES) {
        std::string whole = read_file(dir.file(std::string("whole") + s));
        EXPECT_EQ(read_file(dir.file(std::string("merged") + s)), whole) << s;
        EXPECT_EQ(read_file(dir.file(std::string("added") + s)), whole) << s;
    }
    // The summary line goes to standard error, as a run's does.
    std::string summary = read_file(dir.file("whole"));
    summary = summary.substr(0, summary.find('\n'));
    EXPECT_EQ(m.err, "tarnwheel-campaign: " + summary + "\n");

    // The counts file: the stamp, then a line per template and bin.
    std::string c = read_file(dir.file("whole.counts"));
    // Its version is the results header's.
    std::string res = read_file(dir.file("whole.res"));
    std::string version = res.substr(res.find("\n# version ") + 1);
    version = version.substr(0, version.find('\n') + 1);
    EXPECT_EQ(c.substr(0, c.find("# pool ")),
              "# tarnwheel coverage counts\n" + version + "# generator wide\n# insns 300\n# seeds 5:30\n");
    EXPECT_NE(c.find("\n# tests 30\n# templates 9000\nruns\taddi\t"), std::string::npos);
    EXPECT_TRUE(std::regex_search(c, std::regex("\nbin\tls_near\tsize 8\t[1-9][0-9]*\t([5-9]|[1-2][0-9]|3[0-4])\t[1-9][0-9]*\n")));
    EXPECT_TRUE(std::regex_search(c, std::regex("\nbin\t[^\t\n]+\t[^\t\n]+\t0\t-\t-\n"))); // a hole

    // The coverage of another campaign beside the shards' results (its
    // pool differs) is refused.
    std::vector<std::string> mixed = {"--merge"};
    for (int i = 0; i < 3; i++) {
        std::string o = dir.file("other-" + std::to_string(i)), m = dir.file("mixed-" + std::to_string(i));
        ASSERT_TRUE(campaign(with({"--shard", std::to_string(i) + "/3", "--disable", "addi", "--out", o,
                                   "--coverage", o + ".coverage"})).exited(0));
        write_file(m, read_file(shards[i]));
        write_file(m + ".coverage.counts", read_file(o + ".coverage.counts"));
        mixed.push_back(m);
    }
    mixed.insert(mixed.end(), {"--out", dir.file("again.res"), "--coverage", dir.file("again")});
    program_result other = campaign(mixed);
    EXPECT_TRUE(other.exited(3)) << other.err;
    EXPECT_NE(other.err.find("the shards' coverage is not of their campaign: its pool differs"), std::string::npos)
        << other.err;
    EXPECT_FALSE(exists(dir.file("again")));
    EXPECT_FALSE(exists(dir.file("again.res")));

    // A shard continued after an interruption covers only the seeds of its
    // last run: its merge writes no coverage, nor the results.
    std::string s0 = read_file(shards[0]);
    size_t cut = s0.find("\n5 ");
    ASSERT_NE(cut, std::string::npos);
    cut = s0.find('\n', s0.find('\n', cut + 1) + 1); // two seeds kept
    write_file(shards[0], s0.substr(0, cut + 1));
    ASSERT_TRUE(campaign(with({"--shard", "0/3", "--out", shards[0], "--coverage", shards[0] + ".coverage"})).exited(0));
    std::vector<std::string> resumed = {"--merge", shards[0], shards[2], shards[1], "--out", dir.file("again.res"),
                                        "--coverage", dir.file("again")};
    program_result cont = campaign(resumed);
    EXPECT_TRUE(cont.exited(3)) << cont.err;
    EXPECT_NE(cont.err.find("the shards' coverage covers 28 of their 30 seeds"), std::string::npos) << cont.err;
    EXPECT_FALSE(exists(dir.file("again")));
    EXPECT_FALSE(exists(dir.file("again.res")));

    // A merge that misses a shard's coverage is refused and writes nothing.
    unlink((shards[1] + ".coverage.counts").c_str());
    merge.back() = dir.file("again");
    program_result missing = campaign(merge);
    EXPECT_TRUE(missing.exited(2)) << missing.err;
    EXPECT_NE(missing.err.find(shards[1] + ".coverage.counts is missing"), std::string::npos) << missing.err;
    for (const char *s : SUFFIXES)
        EXPECT_FALSE(exists(dir.file(std::string("again") + s)));
    // Two of three shards are not the whole range.
    std::vector<std::string> two = {"--merge", shards[0], shards[2], "--coverage", dir.file("again")};
    program_result part = campaign(two);
    EXPECT_TRUE(part.exited(3)) << part.err;
    EXPECT_FALSE(exists(dir.file("again")));
}

// --merge-coverage adds runs of the same draw and refuses the others.
TEST(CoverageRuns, MergeRefusesOtherDraws)
{
    temp_dir dir;
    covered_run(dir, "a", {"--seeds", "0:6", "--insns", "200"});
    covered_run(dir, "b", {"--seeds", "6:6", "--insns", "200"});
    covered_run(dir, "wide", {"--seeds", "6:6", "--insns", "200", "--generator", "wide"});
    covered_run(dir, "pool", {"--seeds", "6:6", "--insns", "200", "--disable", "addi"});
    covered_run(dir, "count", {"--seeds", "6:6", "--insns", "100"});
    // A run of the portable profile, and one of the default profile whose
    // pool is the same templates: the draws still differ (the classic
    // store-conditional rule), and so must their stamps.
    covered_run(dir, "portable", {"--seeds", "6:6", "--insns", "200", "--profile", "portable"});
    const std::string portable = read_file(dir.file("portable.counts"));
    EXPECT_NE(portable.find("# generator classic\n# profile portable\n# insns 200\n"), std::string::npos);
    EXPECT_NE(read_file(dir.file("portable.html")).find("tarnwheel --profile portable t "), std::string::npos);
    const size_t pool_at = portable.find("# pool ");
    ASSERT_NE(pool_at, std::string::npos);
    std::vector<std::string> same = {"--seeds", "6:6", "--insns", "200", "--disable", "*"};
    std::istringstream pool(portable.substr(pool_at, portable.find('\n', pool_at) - pool_at));
    std::string word;
    for (int i = 0; pool >> word; i++)
        if (i >= 4) // "#", "pool", the count and the hash, then the names
            same.insert(same.end(), {"--enable", word});
    covered_run(dir, "same_pool", same);
    write_file(dir.file("junk.counts"), "not a counts file\n");
    const struct {
        std::vector<std::string> files;
        int status;
        std::string says;
    } cases[] = {
        {{"a", "wide"}, 3, "differ in their generator"},
        {{"a", "pool"}, 3, "differ in their pool"},
        {{"a", "count"}, 3, "differ in their count of templates"},
        {{"portable", "same_pool"}, 3, "differ in their profile"},
        {{"a", "b", "a"}, 3, "covers seeds 0:6 again"},
        {{"a", "junk"}, 3, "junk.counts: line 1: not a coverage counts file"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--merge-coverage"};
        for (const std::string &f : c.files)
            args.push_back(dir.file(f + ".counts"));
        args.insert(args.end(), {"--coverage", dir.file("m")});
        program_result r = campaign(args);
        EXPECT_TRUE(r.exited(c.status)) << join(c.files) << ": " << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir.file("m.counts"))) << join(c.files);
    }
    // Runs of one draw add up: counts, tests and both ranges in the stamp.
    program_result ok = campaign({"--merge-coverage", dir.file("a.counts"), dir.file("b.counts"), "--coverage",
                                  dir.file("ab")});
    ASSERT_TRUE(ok.exited(0)) << ok.err;
    std::string ab = read_file(dir.file("ab.counts"));
    EXPECT_NE(ab.find("# seeds 0:6\n# seeds 6:6\n"), std::string::npos);
    EXPECT_NE(ab.find("# tests 12\n# templates 2400\n"), std::string::npos);
    // Nor do the options of a run go with it.
    program_result opt = campaign({"--merge-coverage", dir.file("a.counts"), "--jobs", "2", "--coverage", dir.file("m")});
    EXPECT_TRUE(opt.exited(2)) << opt.err;
}

// --coverage-diff: nothing for a run against itself; classic against wide
// shows the bins only the wide draw reaches, first, and the page.
TEST(CoverageRuns, DiffOfTwoRuns)
{
    temp_dir dir;
    covered_run(dir, "classic", {"--seeds", "0:20", "--insns", "600"});
    covered_run(dir, "wide", {"--seeds", "0:20", "--insns", "600", "--generator", "wide"});
    program_result same = campaign({"--coverage-diff", dir.file("wide.counts"), dir.file("wide.counts"),
                                    "--out", dir.file("same.html")});
    EXPECT_TRUE(same.exited(0)) << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_NE(read_file(dir.file("same.html")).find("<h2>Differences: 0</h2>"), std::string::npos);

    program_result d = campaign({"--coverage-diff", dir.file("classic.counts"), dir.file("wide.counts"), "--out",
                                 dir.file("diff.html")});
    EXPECT_TRUE(d.exited(1)) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_GT(lines.size(), 3u);
    const std::string named = "A " + dir.file("classic.counts") + ": coverage: ";
    EXPECT_EQ(lines[0].substr(0, named.size()), named);
    // The wide draw's own reach: aliases (the classic draw gives RS = RA +
    // 1), and the wide templates, which the classic pool does not have.
    static const std::regex only_b(R"(^only B +(\S+) +(.*\S) +(-|0) +[1-9][0-9]*$)");
    std::vector<std::string> gained;
    size_t first_ratio = lines.size();
    for (size_t i = 3; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_match(lines[i], m, only_b))
            gained.push_back(m[1].str() + ": " + m[2].str());
        else if (first_ratio == lines.size() && lines[i][0] == 'x')
            first_ratio = i;
    }
    for (const char *known : {"stwu: RS = RA or RA = RB", "bcl: link (LK = 1)", "ls_near: partial overlap",
                              "ctr_loop: CTR zero"})
        EXPECT_NE(std::find(gained.begin(), gained.end(), known), gained.end()) << known << "\n" << d.out.substr(0, 3000);
    // Bins hit in one run only come before the ratios.
    for (size_t i = first_ratio; i < lines.size(); i++)
        EXPECT_EQ(lines[i][0], 'x') << lines[i];
    std::string page = read_file(dir.file("diff.html"));
    EXPECT_NE(page.find("<table id=\"diff\">"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"only-b\">only B</td><td class=\"name\">ls_near</td>"), std::string::npos);

    // A run of another build, whose bins and rows differ (one bin renamed,
    // one row more), compares on what this build has; merging it is refused.
    std::string other = read_file(dir.file("wide.counts"));
    other = std::regex_replace(other, std::regex("\tsize 8\t"), "\tsize 16\t");
    other = std::regex_replace(other, std::regex("\n# bins [^\n]*\n"), "\n# bins 44 00000000\n");
    other += "runs\tnewinsn\t7\nbin\tnewinsn\tCR0 LT\t3\t0\t5\n";
    write_file(dir.file("other.counts"), other);
    program_result o = campaign({"--coverage-diff", dir.file("wide.counts"), dir.file("other.counts")});
    EXPECT_TRUE(o.exited(1)) << o.err;
    std::vector<std::string> changed = lines_of(o.out);
    ASSERT_GT(changed.size(), 3u);
    for (size_t i = 3; i < changed.size(); i++)
        EXPECT_TRUE(std::regex_match(changed[i], std::regex(R"(^only A +\S+ +size 8 +[1-9][0-9]* +-$)"))) << changed[i];
    program_result m = campaign({"--merge-coverage", dir.file("wide.counts"), dir.file("other.counts"), "--coverage",
                                 dir.file("m")});
    EXPECT_TRUE(m.exited(3));
    EXPECT_NE(m.err.find("its bins are not this build's"), std::string::npos) << m.err;
}

#ifdef TARNWHEEL_HAVE_ZLIB
// The pixels of a PNG that Chromium writes (8 bits, RGB or RGBA, not
// interlaced), as RGB rows.
bool decode_png(const std::string &png, unsigned &w, unsigned &h, std::vector<uint8_t> &rgb)
{
    if (png.size() < 8 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8))
        return false;
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    std::string idat;
    unsigned channels = 0;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t len = be32(at);
        std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            w = be32(at + 8);
            h = be32(at + 12);
            uint8_t depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
            if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6))
                return false;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    if (!channels)
        return false;
    const size_t stride = size_t(w) * channels;
    std::vector<uint8_t> raw((stride + 1) * h);
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK ||
        raw_len != raw.size())
        return false;
    std::vector<uint8_t> cur(stride), prev(stride, 0);
    rgb.clear();
    for (unsigned y = 0; y < h; y++) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t *line = &raw[y * (stride + 1) + 1];
        for (size_t x = 0; x < stride; x++) {
            int a = x >= channels ? cur[x - channels] : 0, b = prev[x], c = x >= channels ? prev[x - channels] : 0;
            int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
            int pred = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                       : (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            cur[x] = uint8_t(line[x] + pred);
        }
        for (unsigned x = 0; x < w; x++)
            rgb.insert(rgb.end(), &cur[x * channels], &cur[x * channels] + 3);
        prev = cur;
    }
    return true;
}
#endif

// The page in Chromium: the holes listed first, the counts in the cells
// and the stamp in the rendered DOM; a screenshot scrolled to a row far
// down the heat map still has the map's header row at its top.
TEST(CoverageRuns, PageInHeadlessChromium)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "Chromium is not installed (tools/install-deps installs it as root)";
    temp_dir dir;
    covered_run(dir, "cov", {"--seeds", "0:30", "--insns", "300"});
    std::vector<std::string> flags = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", "--user-data-dir=" + dir.file("profile")};
    if (geteuid() == 0)
        flags.push_back("--no-sandbox");
    std::vector<std::string> dump = flags;
    dump.insert(dump.end(), {"--dump-dom", "file://" + dir.file("cov.html")});
    program_result dom = run_command("/usr/bin/chromium", dump);
    ASSERT_TRUE(dom.exited(0)) << dom.err;
    const std::string &d = dom.out;
    // The stamp, at the top: before the holes, which come before the map.
    size_t stamp = d.find("<table id=\"stamp\">"), holes = d.find("<table id=\"holes\">"),
           map = d.find("<table id=\"map\">");
    ASSERT_NE(stamp, std::string::npos);
    ASSERT_NE(holes, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    EXPECT_LT(stamp, holes);
    EXPECT_LT(holes, map);
    EXPECT_NE(d.find("<tr><th>seeds</th><td>0:30</td></tr>"), std::string::npos);
    EXPECT_NE(d.find("<tr><th>generator</th><td>classic</td></tr>"), std::string::npos);
    // A hole the classic draw cannot fill, with why.
    EXPECT_TRUE(std::regex_search(d.substr(holes, map - holes),
                                  std::regex("<td class=\"name\"><a href=\"#t-[0-9]+\">lwz</a></td><td>store to load "
                                             "\\(4 insns\\)</td><td>[0-9]+</td><td>the classic draw has one access")));
    // Counts as the cells' text, each linking to its first seed's command.
    std::smatch cell;
    std::string rest = d.substr(map);
    ASSERT_TRUE(std::regex_search(rest, cell, std::regex("<a href=\"#(f-[0-9]+-[0-9]+)\">([1-9][0-9]*k?)</a></td>")));
    EXPECT_TRUE(std::regex_search(rest, std::regex("<li id=\"" + cell[1].str() +
                                                   "\">[^<]*first seed [0-9]+, template [0-9]+: <code>tarnwheel t [0-9]+ [0-9]+</code>")));

    // The search box, as PAGE?find=NAME fills it: only the rows whose
    // template names hold NAME stay shown.
    std::vector<std::string> find = flags;
    find.insert(find.end(), {"--dump-dom", "file://" + dir.file("cov.html") + "?find=addc"});
    program_result found = run_command("/usr/bin/chromium", find);
    ASSERT_TRUE(found.exited(0)) << found.err;
    const std::regex map_row("<tr id=\"t-[0-9]+\"( style=\"display: none;\")?><td class=\"name\">([^<]*)</td>");
    size_t shown = 0, hidden = 0;
    for (std::sregex_iterator it(found.out.begin(), found.out.end(), map_row), end; it != end; ++it) {
        bool visible = !(*it)[1].matched;
        EXPECT_EQ(visible, (*it)[2].str().find("addc") != std::string::npos) << (*it)[2].str();
        (visible ? shown : hidden)++;
    }
    EXPECT_EQ(shown, 4u); // addc, addc_rc, addco, addco_rc
    EXPECT_GT(hidden, 200u);

#ifdef TARNWHEEL_HAVE_ZLIB
    // The CLI's screenshot is of the top of a page, so the page is scrolled
    // in a frame, by its fragment, to the row of a template half way down.
    std::string html = read_file(dir.file("cov.html"));
    std::vector<std::string> rows;
    const std::regex row_id("<tr id=\"(t-[0-9]+)\">");
    for (std::sregex_iterator it(html.begin(), html.end(), row_id), end; it != end; ++it)
        rows.push_back((*it)[1].str());
    ASSERT_GT(rows.size(), 100u);
    write_file(dir.file("frame.html"), "<!DOCTYPE html>\n<html><body style=\"margin:0\"><iframe src=\"cov.html#" +
                                           rows[rows.size() / 2] +
                                           "\" style=\"border:0;width:1200px;height:800px\"></iframe></body></html>\n");
    std::vector<std::string> shot = flags;
    shot.insert(shot.end(), {"--window-size=1200,800", "--screenshot=" + dir.file("shot.png"),
                             "file://" + dir.file("frame.html")});
    program_result s = run_command("/usr/bin/chromium", shot);
    ASSERT_TRUE(s.exited(0)) << s.err;
    unsigned w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(decode_png(read_file(dir.file("shot.png")), w, h, px));
    ASSERT_GE(h, 100u);
    // The header's colour (#2b3a4a) fills most of the band below the top.
    size_t header = 0, band = 0;
    for (unsigned y = 10; y < 40; y++)
        for (unsigned x = 0; x < std::min(w, 1000u); x++, band++) {
            const uint8_t *p = &px[(size_t(y) * w + x) * 3];
            header += p[0] == 0x2b && p[1] == 0x3a && p[2] == 0x4a;
        }
    EXPECT_GT(header * 2, band) << header << " of " << band;
#endif
}

} // namespace
