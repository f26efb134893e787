// Comma-separated values as RFC 4180 has them and as spreadsheets write
// them: fields separated by commas, rows ended by CRLF (LF alone is read
// too), a field quoted when it holds a comma, a quote, CR or LF, a quote
// inside a quoted field doubled.
//
// Both sides work on bytes.  Commas, quotes, CR and LF are ASCII, and
// neither UTF-8 nor GBK uses ASCII bytes inside a character other than as
// themselves (a GBK trail byte is 0x40 or above), so the same code serves
// files in either encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace data_tool::csv {

// --- Writing -----------------------------------------------------------------

// Appends rows to `bytes`.
class Writer {
public:
    explicit Writer(std::string& bytes) : bytes_(bytes) {}

    // One field of the current row, quoted only when it must be.
    void field(std::string_view text);
    // Ends the current row with CRLF.
    void end_row();

private:
    std::string& bytes_;
    bool row_started_ = false;
};

// --- Reading -----------------------------------------------------------------

enum class Syntax {
    ok,
    unclosed_quote,     // a quoted field still open at the end of the file
    text_after_quote,   // a closing quote followed by something other than
                        // a comma or a line end (the field keeps it)
};

// More fields than any table has columns: a row keeps no more of them, so
// that a line of commas costs no more than its bytes.
inline constexpr std::size_t kMostFields = 1000;

struct Row {
    std::size_t line = 0;  // the line of the file on which the row starts, from 1
    std::vector<std::string> fields;  // the first kMostFields of them
    std::size_t width = 0;            // how many fields the row has
    bool text_past_kept = false;      // a field past those kept is not empty
    Syntax syntax = Syntax::ok;

    // A blank line, or a row of empty fields only.
    bool empty() const;
};

// The rows of `text` one at a time, blank ones included, so that a reader
// of a large file holds one row and not all of them.  A line end at the
// very end of the text ends the last row; it does not start another.  A
// quote inside an unquoted field is taken as it stands, as spreadsheets
// read it.  An unclosed quote takes the rest of the text into its row.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next row; false at the end of the text.
    bool next(Row& row);

private:
    bool take_line_end();
    bool take_separator();
    bool field(std::string& value, Syntax& syntax);
    bool quoted(std::string& value, Syntax& syntax);

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Every row of `text`, as the reader gives them.
std::vector<Row> read(std::string_view text);

}  // namespace data_tool::csv
