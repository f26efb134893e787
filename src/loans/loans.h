// Loans: the loan menu, borrowing and returning for the signed-in reader,
// and the list of the reader's loans.
#pragma once

#include <cstdint>

// The catalogue index the last borrow or return looked up, or -1.
extern std::int32_t xb;

// The loan menu, until 0 is chosen.
void Jieyue();
void Jieshu();
void Huanshu();

// The signed-in reader's loans as a table with its heading.
void write_loan_list();
