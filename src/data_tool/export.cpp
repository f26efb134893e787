#include "data_tool/export.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "console/encoding.h"
#include "data_tool/csv.h"
#include "data_tool/tables.h"
#include "data_tool/xlsx.h"

namespace data_tool {
namespace {

// The rows of one export: CSV cells written in the export's encoding, or a
// workbook's cells gathered for xlsx::workbook; text that is not GBK noted
// against the record being written.
class Sheet {
public:
    Sheet(Form form, console::FixedText name) : writer_(exported_.bytes), form_(form) {
        grid_.sheet_name = std::string(name.utf8);
        if (csv_in(Encoding::utf8)) exported_.bytes += console::encoding::kByteOrderMark;
    }

    void header(std::span<const ColumnHeading> columns) {
        for (const ColumnHeading& column : columns) {
            if (form_.format == Format::xlsx) {
                grid_.headings.emplace_back(column.heading.utf8);
            } else {
                writer_.field(csv_in(Encoding::utf8) ? std::string(column.heading.utf8)
                                                     : console::encoding::utf8_to_gbk(column.heading.utf8).gbk);
            }
        }
        if (form_.format == Format::csv) writer_.end_row();
    }

    // Whose fields the next cells are, for the notes on text that is not GBK.
    void record(bool reader, int place, std::string_view key) {
        current_.reader = reader;
        current_.record = place;
        current_.key = std::string(key);
        current_.loan = 0;
        current_.loan_key.clear();
    }
    void loan(int place, std::string_view key) {
        current_.loan = place;
        current_.loan_key = std::string(key);
    }

    void note_bad_text(bool noting) { noting_ = noting; }

    void text(Column column, std::string_view gbk) {
        std::string cell;
        if (csv_in(Encoding::gbk)) {
            cell = std::string(gbk);
        } else {
            console::encoding::Decoded decoded = console::encoding::gbk_to_utf8(gbk);
            if (!decoded.valid && noting_) {
                BadText bad = current_;
                bad.column = column;
                exported_.bad_text.push_back(std::move(bad));
            }
            cell = std::move(decoded.utf8);
        }
        if (form_.format == Format::xlsx) {
            // A text cell says what it is: it keeps its first character as typed.
            row_.push_back(xlsx::Cell::of_text(std::move(cell)));
            return;
        }
        if (needs_apostrophe(cell)) cell.insert(0, 1, '\'');
        writer_.field(cell);
    }

    void number(std::int32_t value) {
        if (form_.format == Format::xlsx) {
            row_.push_back(xlsx::Cell::of_number(value));
            return;
        }
        std::array<char, 16> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        writer_.field(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }

    void price(double value) {
        if (form_.format == Format::xlsx) {
            // A workbook has no number for infinity or NaN (a record made
            // elsewhere may hold one): those are shown as the CSV writes them.
            row_.push_back(std::isfinite(value) ? xlsx::Cell::of_number(value) : xlsx::Cell::of_text(price_text(value)));
            return;
        }
        writer_.field(price_text(value));
    }

    void end_row() {
        if (form_.format == Format::xlsx) {
            grid_.rows.push_back(std::move(row_));
            row_.clear();
            return;
        }
        writer_.end_row();
    }

    Exported take() {
        if (form_.format == Format::xlsx) {
            std::optional<std::string> workbook = xlsx::workbook(grid_);
            exported_.made = workbook.has_value();
            exported_.bytes = std::move(workbook).value_or(std::string());
        }
        return std::move(exported_);
    }

private:
    bool csv_in(Encoding encoding) const { return form_.format == Format::csv && form_.encoding == encoding; }

    Exported exported_;
    csv::Writer writer_;
    Form form_;
    BadText current_;
    bool noting_ = true;
    xlsx::Grid grid_;
    std::vector<xlsx::Cell> row_;
};

// The cells a book and a loan entry share: number to price.
void book_cells(Sheet& sheet, const Book& book) {
    sheet.text(Column::number, field(book.number));
    sheet.text(Column::title, field(book.title));
    sheet.text(Column::author, field(book.author));
    sheet.text(Column::publisher, field(book.publisher));
    sheet.text(Column::pub_date, field(book.pub_date));
    sheet.price(book.price);
}

void reader_cells(Sheet& sheet, const User& reader) {
    sheet.text(Column::username, field(reader.username));
    sheet.text(Column::name, field(reader.name));
    sheet.text(Column::class_name, field(reader.class_name));
    sheet.text(Column::student_no, field(reader.student_no));
}

}  // namespace

std::string price_text(double price) {
    // The largest double written plainly has 309 digits before the point.
    std::array<char, 400> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), price, std::chars_format::fixed).ptr;
    return std::string(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

bool needs_apostrophe(std::string_view text) {
    // A leading TAB or CR is one more way in: some spreadsheets drop it and
    // read a formula in what follows.
    return !text.empty() && std::string_view("=+-@'\t\r").find(text.front()) != std::string_view::npos;
}

Exported export_books(const std::vector<Book>& books, Form form) {
    Sheet sheet(form, "图书"_t);
    sheet.header(kBookColumns);
    int place = 0;
    for (const Book& book : books) {
        sheet.record(false, ++place, field(book.number));
        book_cells(sheet, book);
        sheet.number(book.total_stock);
        sheet.number(book.current_stock);
        sheet.end_row();
    }
    return sheet.take();
}

Exported export_readers(const std::vector<User>& readers, Form form) {
    Sheet sheet(form, "读者"_t);
    sheet.header(kReaderColumns);
    int place = 0;
    for (const User& reader : readers) {
        sheet.record(true, ++place, field(reader.username));
        reader_cells(sheet, reader);
        sheet.number(loans_in_use(reader));
        sheet.end_row();
    }
    return sheet.take();
}

Exported export_loans(const std::vector<User>& readers, Form form) {
    Sheet sheet(form, "借阅"_t);
    sheet.header(kLoanColumns);
    int place = 0;
    for (const User& reader : readers) {
        ++place;
        for (int loan = 0; loan < loans_in_use(reader); ++loan) {
            const Book& book = reader.loans[loan];
            sheet.record(true, place, field(reader.username));
            // The reader's texts are noted once, on the first of their rows.
            sheet.note_bad_text(loan == 0);
            reader_cells(sheet, reader);
            sheet.note_bad_text(true);
            sheet.loan(loan + 1, field(book.number));
            book_cells(sheet, book);
            sheet.end_row();
        }
    }
    return sheet.take();
}

}  // namespace data_tool
