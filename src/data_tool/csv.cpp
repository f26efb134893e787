#include "data_tool/csv.h"

#include <algorithm>

namespace data_tool::csv {

void Writer::field(std::string_view text) {
    if (row_started_) bytes_.push_back(',');
    row_started_ = true;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        bytes_.append(text);
        return;
    }
    bytes_.push_back('"');
    for (const char c : text) {
        if (c == '"') bytes_.push_back('"');
        bytes_.push_back(c);
    }
    bytes_.push_back('"');
}

void Writer::end_row() {
    bytes_.append("\r\n");
    row_started_ = false;
}

bool Row::empty() const {
    return !text_past_kept &&
           std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); });
}

bool Reader::next(Row& row) {
    if (at_ == text_.size()) return false;
    row.line = line_;
    row.fields.clear();
    row.width = 0;
    row.text_past_kept = false;
    row.syntax = Syntax::ok;
    std::string past_kept;
    for (;;) {
        ++row.width;
        std::string* value = &past_kept;
        if (row.fields.size() < kMostFields) {
            value = &row.fields.emplace_back();
        } else {
            past_kept.clear();
        }
        const bool row_goes_on = field(*value, row.syntax);
        if (value == &past_kept && !past_kept.empty()) row.text_past_kept = true;
        if (!row_goes_on) break;
    }
    return true;
}

// The line end at the current place (CRLF or LF), taken; false when there
// is none.
bool Reader::take_line_end() {
    if (text_.substr(at_).starts_with("\r\n")) {
        at_ += 2;
    } else if (text_.substr(at_).starts_with('\n')) {
        at_ += 1;
    } else {
        return false;
    }
    ++line_;
    return true;
}

// After a field: true when a comma follows (the row goes on), false at a
// line end or the end of the text.
bool Reader::take_separator() {
    if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        return true;
    }
    take_line_end();
    return false;
}

bool Reader::field(std::string& value, Syntax& syntax) {
    if (at_ < text_.size() && text_[at_] == '"') return quoted(value, syntax);
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' && !text_.substr(at_).starts_with("\r\n")) {
        value.push_back(text_[at_++]);
    }
    return take_separator();
}

bool Reader::quoted(std::string& value, Syntax& syntax) {
    ++at_;  // the opening quote
    for (;;) {
        if (at_ == text_.size()) {
            syntax = Syntax::unclosed_quote;
            return false;
        }
        const char c = text_[at_];
        if (c == '"' && text_.substr(at_).starts_with("\"\"")) {
            value.push_back('"');
            at_ += 2;
        } else if (c == '"') {
            ++at_;
            break;
        } else {
            if (c == '\n') ++line_;
            value.push_back(c);
            ++at_;
        }
    }
    // After the closing quote only a comma or a line end may follow;
    // anything else is kept, up to the next one, and marks the row.
    if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' && !text_.substr(at_).starts_with("\r\n")) {
        syntax = Syntax::text_after_quote;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
               !text_.substr(at_).starts_with("\r\n")) {
            value.push_back(text_[at_++]);
        }
    }
    return take_separator();
}

std::vector<Row> read(std::string_view text) {
    std::vector<Row> rows;
    Reader reader(text);
    for (Row row; reader.next(row);) rows.push_back(row);
    return rows;
}

}  // namespace data_tool::csv
