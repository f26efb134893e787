// The users' guide quotes the programs' own words in code spans, `like
// this`, outside its pictures of the screen.  Every such text must be one the
// programs can print: made of the string literals in their sources (src/ and
// the installer's script), pieces of literals joined where the code joins
// them, with "……" standing for what the program fills in (a name, a number)
// and a number in the text for the number the program prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlaceholder = "……";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The string literals of a C++ source, escapes decoded; literals that stand
// next to each other (with only blanks, line ends, comments or a suffix such
// as _t between them) are one.
std::vector<std::string> cpp_literals(std::string_view source) {
    std::vector<std::string> literals;
    bool joins_previous = false;
    std::size_t i = 0;
    auto is_ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < source.size()) {
        const char c = source[i];
        if (source.substr(i, 2) == "//") {
            i = std::min(source.find('\n', i), source.size());
        } else if (source.substr(i, 2) == "/*") {
            const std::size_t end = source.find("*/", i + 2);
            i = end == std::string_view::npos ? source.size() : end + 2;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1])))) {
            // A character literal; a quote after a digit separates digits.
            ++i;
            while (i < source.size() && source[i] != '\'') i += source[i] == '\\' ? 2 : 1;
            ++i;
            joins_previous = false;
        } else if (c == 'R' && source.substr(i, 2) == "R\"" && !(i > 0 && is_ident(source[i - 1]))) {
            const std::size_t open = source.find('(', i);
            const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = source.find(close, open);
            std::string text(source.substr(open + 1, end - open - 1));
            if (joins_previous) literals.back() += text; else literals.push_back(std::move(text));
            joins_previous = true;
            i = end + close.size();
        } else if (c == '"') {
            std::string text;
            ++i;
            while (i < source.size() && source[i] != '"') {
                if (source[i] != '\\') {
                    text += source[i++];
                    continue;
                }
                const char e = source[i + 1];
                i += 2;
                if (e == 'n') text += '\n';
                else if (e == 't') text += '\t';
                else if (e == 'r') text += '\r';
                else if (e == '0' && !std::isdigit(static_cast<unsigned char>(source[i]))) text += '\0';
                else if (e == 'x') {
                    std::size_t end = i;
                    while (end < source.size() && std::isxdigit(static_cast<unsigned char>(source[end]))) ++end;
                    text += static_cast<char>(std::stoi(std::string(source.substr(i, end - i)), nullptr, 16));
                    i = end;
                } else text += e;
            }
            ++i;
            while (i < source.size() && is_ident(source[i])) ++i;  // a literal's suffix
            if (joins_previous) literals.back() += text; else literals.push_back(std::move(text));
            joins_previous = true;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c))) joins_previous = false;
            ++i;
        }
    }
    return literals;
}

// The quoted strings of an NSIS script, outside its comments; a line that
// ends in a backslash goes on on the next.
std::vector<std::string> nsis_strings(std::string_view script) {
    std::vector<std::string> strings;
    std::istringstream lines{std::string(script)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string more;
        while (line.ends_with('\\') && std::getline(lines, more)) {
            line.pop_back();
            line += more;
        }
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';' || line[start] == '#') continue;
        for (std::size_t open = line.find('"'); open != std::string::npos;) {
            const std::size_t close = line.find('"', open + 1);
            if (close == std::string::npos) break;
            strings.push_back(line.substr(open + 1, close - open - 1));
            open = line.find('"', close + 1);
        }
    }
    return strings;
}

// The names of the shortcuts an NSIS script creates (CreateShortCut
// "FOLDER\NAME.lnk" ...), its !define'd names put in.
std::vector<std::string> shortcut_names(std::string_view script) {
    std::map<std::string, std::string> defined;
    std::vector<std::string> names;
    std::istringstream lines{std::string(script)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string command, name;
        words >> command;
        if (command == "!define" && words >> name) {
            const std::vector<std::string> value = nsis_strings(line);
            if (!value.empty()) defined[name] = value.front();
        }
        if (command != "CreateShortCut") continue;
        const std::vector<std::string> strings = nsis_strings(line);
        if (strings.empty()) continue;
        std::string link = strings.front();
        for (const auto& [key, value] : defined) {
            const std::string use = "${" + key + "}";
            for (std::size_t at = link.find(use); at != std::string::npos; at = link.find(use, at + value.size())) {
                link.replace(at, use.size(), value);
            }
        }
        const std::size_t slash = link.rfind('\\');
        std::string file = slash == std::string::npos ? link : link.substr(slash + 1);
        if (file.ends_with(".lnk")) file.resize(file.size() - 4);
        names.push_back(file);
    }
    return names;
}

// What the programs can print, as the texts of their literals.
class ProgramTexts {
public:
    explicit ProgramTexts(const std::vector<std::string>& literals) {
        // One string, each literal between NULs, so that a piece of the
        // guide's text is looked up in all of them at once.
        all_ = std::string(1, '\0');
        for (const std::string& literal : literals) {
            if (literal.empty() || literal.find('\0') != std::string::npos) continue;
            all_ += literal;
            all_ += '\0';
        }
    }

    // Whether `text` is printed by joining pieces of literals, with "……" or
    // a number between them standing for what the program fills in.  A
    // piece that meets another piece ends and begins its literal there; a
    // piece may begin or end inside its literal only next to a part filled
    // in, or at the start or end of `text`.
    bool can_print(std::string_view text) const {
        if (!has_own_words(text)) return false;
        const std::size_t n = text.size();
        // What may follow text[0, i): anything (after a filled-in part, or
        // at the start), the start of a literal (after a literal that ended),
        // or only a filled-in part or the end (after a piece that stopped
        // inside its literal).
        enum : unsigned char { kAnything = 1, kLiteralStart = 2, kFilledIn = 4 };
        std::vector<unsigned char> next(n + 1, 0);
        next[0] = kAnything;
        for (std::size_t i = 0; i < n; ++i) {
            if (next[i] == 0) continue;
            if (const std::optional<std::size_t> end = filled_in_at(text, i)) next[*end] |= kAnything;
            if ((next[i] & (kAnything | kLiteralStart)) == 0) continue;
            // The places in all_ where a piece starting at text[i] may lie.
            std::vector<std::size_t> places;
            const std::string_view first = text.substr(i, character_length(text, i));
            for (std::size_t at = all_.find(first); at != std::string::npos; at = all_.find(first, at + 1)) {
                if ((next[i] & kAnything) != 0 || all_[at - 1] == '\0') places.push_back(at);
            }
            for (std::size_t end = i + first.size(); !places.empty();) {
                const std::size_t length = end - i;
                if (std::any_of(places.begin(), places.end(), [&](std::size_t at) { return all_[at + length] == '\0'; })) {
                    next[end] |= kLiteralStart | kFilledIn;
                } else if (end == n || filled_in_at(text, end)) {
                    next[end] |= kFilledIn;
                }
                if (end == n) break;
                const std::string_view more = text.substr(end, character_length(text, end));
                std::erase_if(places, [&](std::size_t at) { return all_.compare(at + length, more.size(), more) != 0; });
                end += more.size();
            }
        }
        return next[n] != 0;
    }

private:
    // The end of what stands at `at` for a part the program fills in:
    // "……", or the digits of a number.
    static std::optional<std::size_t> filled_in_at(std::string_view text, std::size_t at) {
        if (text.substr(at).starts_with(kPlaceholder)) return at + kPlaceholder.size();
        if (at > 0 && is_digit(text[at - 1])) return std::nullopt;
        std::size_t end = at;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end > at) return end;
        return std::nullopt;
    }

    // Whether `text` holds something besides parts filled in and blanks.
    static bool has_own_words(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            if (const std::optional<std::size_t> end = filled_in_at(text, i)) {
                i = *end;
            } else if (text[i] == ' ') {
                ++i;
            } else {
                return true;
            }
        }
        return false;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The length of the UTF-8 character at `at`.
    static std::size_t character_length(std::string_view text, std::size_t at) {
        std::size_t length = 1;
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
        return length;
    }

    std::string all_;
};

struct MarkedText {
    int line;
    std::string text;
    bool closed;  // false: a code span begun and not ended on its line
};

// The code spans of a Markdown text outside its fenced blocks, each on one
// line.
std::vector<MarkedText> marked_texts(std::string_view markdown) {
    std::vector<MarkedText> found;
    std::istringstream lines{std::string(markdown)};
    std::string line;
    bool in_fence = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 3, "```") == 0) {
            in_fence = !in_fence;
            continue;
        }
        if (in_fence) continue;
        for (std::size_t open = line.find('`'); open != std::string::npos;) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) {
                found.push_back({number, line.substr(open + 1), false});
                break;
            }
            found.push_back({number, line.substr(open + 1, close - open - 1), true});
            open = line.find('`', close + 1);
        }
    }
    return found;
}

const fs::path kSource = LIBRARY_SOURCE_DIR;

std::vector<std::string> program_literals() {
    std::vector<std::string> literals;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
        const fs::path& path = entry.path();
        if (path.extension() != ".cpp" && path.extension() != ".h") continue;
        for (std::string& literal : cpp_literals(read_file(path))) literals.push_back(std::move(literal));
    }
    for (const auto& entry : fs::directory_iterator(kSource / "packaging" / "windows")) {
        if (entry.path().extension() != ".nsi") continue;
        for (std::string& text : nsis_strings(read_file(entry.path()))) literals.push_back(std::move(text));
    }
    return literals;
}

TEST(GuideMessages, EveryTextTheGuideQuotesIsOneTheProgramsCanPrint) {
    const fs::path guide = kSource / "docs" / "使用说明.md";
    const std::vector<MarkedText> quoted = marked_texts(read_file(guide));
    // The guide's own first warning, so that a guide read as empty fails.
    ASSERT_TRUE(std::any_of(quoted.begin(), quoted.end(),
                            [](const MarkedText& m) { return m.text == "系统正在运行中，请勿重复打开！"; }))
        << guide << " holds no `系统正在运行中，请勿重复打开！`";
    const ProgramTexts programs(program_literals());
    std::string unknown;
    for (const MarkedText& m : quoted) {
        if (!m.closed) {
            unknown += "  line " + std::to_string(m.line) + ": a code span that does not end on its line: `" + m.text + "\n";
        } else if (!programs.can_print(m.text)) {
            unknown += "  line " + std::to_string(m.line) + ": `" + m.text + "`\n";
        }
    }
    EXPECT_TRUE(unknown.empty()) << "texts of " << guide << " that no program prints (no string literal in src/ "
                           << "or packaging/windows/*.nsi makes them; \"……\" stands for what a program fills in):\n"
                           << unknown;
}

// The guide names every Start-menu entry and every shortcut in the data
// folder that the installer makes, in quotation marks, as a teacher looks
// for them.
TEST(GuideMessages, NamesEveryShortcutTheInstallerMakes) {
    const std::string guide = read_file(kSource / "docs" / "使用说明.md");
    const std::vector<std::string> names = shortcut_names(read_file(kSource / "packaging" / "windows" / "library.nsi"));
    ASSERT_TRUE(std::find(names.begin(), names.end(), "图书管理系统") != names.end())
        << "the installer's script makes no shortcut 图书管理系统";
    std::string missing;
    for (const std::string& name : names) {
        if (guide.find("“" + name + "”") == std::string::npos) missing += "  “" + name + "”\n";
    }
    EXPECT_TRUE(missing.empty()) << "shortcuts of packaging/windows/library.nsi the guide does not name:\n" << missing;
}

struct Quote {
    std::string text;
    bool printable;
};

class ProgramTextsCase : public testing::TestWithParam<Quote> {};

// A few messages as the code builds them: whole lines, and lines joined from
// pieces around what the program fills in.
const ProgramTexts& fixture_programs() {
    static const ProgramTexts programs(cpp_literals(R"code(
        console::write_line("    登录成功！\n"_t);
        console::write_line("登录错误！请先注册！\n"_t);
        fail(Message("不认识的命令"_t) << quoted(command) << "：命令是 export、import 或 check"_t);
        Message quoted(std::string_view text) { return Message("“"_t).text(text) << "”"_t; }
        tell(Message("已导入 "_t) << count << " "_t << measure << name << "，"_t << name << "现在共有 "_t);
        const Layout readers{"读者"_t, "位"_t};  // "注释里的话" is no message
        tell(Message("无法打开或锁定 library.lock（它可能是文件夹），"
                     "所以没有"_t) << doing);
    )code"));
    return programs;
}

TEST_P(ProgramTextsCase, TellsTheProgramsWordsFromOthers) {
    EXPECT_EQ(fixture_programs().can_print(GetParam().text), GetParam().printable) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Quotes, ProgramTextsCase,
    testing::Values(Quote{"登录成功！", true},
                    Quote{"登录成功!", false},              // half-width mark
                    Quote{"登录错误！请先注册！", true},
                    Quote{"登录成功！请先注册！", false},   // two messages' halves
                    Quote{"请先注册！登录成功！", false},
                    Quote{"不认识的命令“……”：命令是 export、import 或 check", true},
                    Quote{"不认识的命令“list”：命令是 export、import 或 check", false},
                    Quote{"已导入 …… 位读者，读者现在共有 ……", true},
                    Quote{"已导入 50 位读者，读者现在共有 50", true},
                    Quote{"已导入 五十 位读者", false},
                    Quote{"注释里的话", false},
                    Quote{"无法打开或锁定 library.lock（……），所以没有", true},
                    Quote{"……", false},
                    Quote{"", false}));

TEST(GuideMessages, QuotedTextsAreTheCodeSpansOutsideThePicturesOfTheScreen) {
    const std::vector<MarkedText> found = marked_texts(
        "屏幕显示 `登录成功！`，然后是 `请按任意键继续. . .`。\n"
        "\n"
        "```\n"
        "`不是引用`\n"
        "```\n"
        "| `提示` | 意思 |\n"
        "  ```\n"
        "   缩进的画面 `也不是`\n"
        "  ```\n"
        "一个没有结束的 `引用\n");
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].text, "登录成功！");
    EXPECT_EQ(found[1].text, "请按任意键继续. . .");
    EXPECT_EQ(found[2].line, 6);
    EXPECT_EQ(found[2].text, "提示");
    EXPECT_EQ(found[3].line, 10);
    EXPECT_FALSE(found[3].closed);
}

TEST(GuideMessages, SourcesGiveTheirLiteralsDecodedAndJoined) {
    const std::vector<std::string> literals = cpp_literals(
        "// \"a comment\"\n"
        "/* \"another\" */ char q = '\"'; int n = 1'000;\n"
        "f(\"one\\n\"_t, \"two\" \"three\", R\"(raw \"x\")\", \"\\x41\\\\\");\n");
    EXPECT_EQ(literals, (std::vector<std::string>{"one\n", "twothree", "raw \"x\"", "A\\"}));
    EXPECT_EQ(shortcut_names("!define PRODUCT \"图书管理系统\"\n"
                             "  CreateShortCut \"$SMPROGRAMS\\${PRODUCT}\\${PRODUCT}.lnk\" \"$INSTDIR\\library.exe\"\n"
                             "  CreateShortCut \"$DataFolder\\导入图书清单.lnk\" \"$INSTDIR\\library-data.exe\" \\\n"),
              (std::vector<std::string>{"图书管理系统", "导入图书清单"}));
    EXPECT_EQ(nsis_strings("; MessageBox \"not this\"\n  MessageBox MB_OK \"请不要以管理员身份运行安装程序。\" /SD IDOK\n"
                           "  MessageBox MB_YESNO \"第一行$\\r$\\n\\\n第二行\" /SD IDYES\n"),
              (std::vector<std::string>{"请不要以管理员身份运行安装程序。", "第一行$\\r$\\n第二行"}));
}

}  // namespace
