// Long runs over full tables: 50 books, 50 readers each holding 20 loans.
// A scripted session of thousands of actions (sign-ins, returns and loans,
// listings, queries, reader information, modifications, the refusals of a
// full table, log-outs) must end normally with its memory as small as that
// of a short one, and leave files that hold exactly what the actions did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/records.h"
#include "support/session.h"
#include "support/library_run.h"

namespace {

constexpr int kStock = 1000;

std::string book_number(int i) { return "B" + std::to_string(i); }
std::string reader_name(int i) { return "r" + std::to_string(i); }

// Reader r holds books r, r+1, ..., r+19 (modulo 50).
records::Library full_library() {
    std::vector<Book> shelf;
    for (int i = 0; i < MAX_BOOKS; ++i) shelf.push_back(records::book(book_number(i), "title", 10 + i, kStock));
    std::vector<User> readers;
    for (int r = 0; r < MAX_USERS; ++r) {
        std::vector<Book> held;
        for (int j = 0; j < MAX_LOANS; ++j) held.push_back(shelf[static_cast<std::size_t>((r + j) % MAX_BOOKS)]);
        readers.push_back(records::reader(reader_name(r), held));
    }
    for (Book& book : shelf) book.current_stock -= MAX_LOANS;  // each book is held by 20 readers
    return records::library(shelf, readers);
}

struct Script {
    std::string input;
    int actions = 0;
    std::size_t rounds = 0;
};

// `rounds` visits, each by the next reader: sign in, return the oldest loan
// and borrow it back, a refused 21st loan, list and query the catalogue, a
// refused 51st book, modify a book's price, show the reader's information,
// a refused registration after logging out.
Script long_session(int rounds) {
    Script script;
    for (int round = 0; round < rounds; ++round) {
        const int r = round % MAX_USERS;
        const std::string oldest = book_number(r);  // the first loan; it moves to the end
        const std::string other = book_number((r + 30) % MAX_BOOKS);
        const std::string changed = book_number(round % MAX_BOOKS);
        script.input += "1\n" + reader_name(r) + "\n";                 // sign in
        script.input += "2\n2\n" + oldest + "\n1\n" + oldest + "\nY\n";  // return, borrow back
        script.input += "1\n" + other + "\n0\n";                       // a 21st loan, refused
        script.input += "1\n5\n1\n" + changed + "\nN\n2\n";            // list, query, a 51st book refused
        script.input += "3\n" + changed + "\nY\n" + changed + " title author press 2001.02.03 " +
                        std::to_string(10 + round % 7) + "\n0\n";      // modify the price
        script.input += "3\n1\n2\n";                                   // information, log out
        script.input += "2\n";                                         // registration refused: full
        script.actions += 16;
    }
    ++script.actions;  // the 0 that ends it, typed by run_measured
    script.rounds = static_cast<std::size_t>(rounds);
    return script;
}

struct Outcome {
    int exit_code = -1;
    long peak_kilobytes = -1;
    std::string output;
};

// The bytes at the end of a file, up to `count`.
std::string tail_of(const std::filesystem::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::size_t start = size > count ? size - count : 0;
    in.seekg(static_cast<std::streamoff>(start));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The peak resident size of a running process since it started its program.
long peak_kilobytes_of(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Runs the real program in `directory` with `input`, then, once it has taken
// all of it and waits at the sign-in menu for more, measures its peak
// resident size and ends it with 0.
Outcome run_measured(const std::filesystem::path& directory, const std::string& input) {
    const std::filesystem::path output = directory / "output.out";
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    std::string program = testing_support::program_path();
    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "C", 1);
        char* argv[] = {program.data(), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(in[0]);
    Outcome outcome;
    // The output goes to a file, so the program never waits for us.
    for (std::size_t sent = 0; sent < input.size();) {
        const ssize_t written = ::write(in[1], input.data() + sent, input.size() - sent);
        if (written <= 0) break;
        sent += static_cast<std::size_t>(written);
    }
    const std::string waiting = testing_support::gbk("        0.退出           \n\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        int unread = 1;
        ::ioctl(in[1], FIONREAD, &unread);
        if (unread == 0 && tail_of(output, waiting.size()) == waiting) {
            outcome.peak_kilobytes = peak_kilobytes_of(child);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;  // peak stays unknown: the test fails
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ssize_t ended = ::write(in[1], "0\n", 2);
    ::close(in[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ended == 2 && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    {
        std::ifstream written(output, std::ios::binary);
        outcome.output.assign(std::istreambuf_iterator<char>(written), {});
    }
    std::filesystem::remove(output);
    return outcome;
}

template <typename Record>
std::vector<Record> records_in(const std::optional<std::string>& file) {
    std::vector<Record> all(file ? file->size() / sizeof(Record) : 0);
    if (!all.empty()) std::memcpy(static_cast<void*>(all.data()), file->data(), all.size() * sizeof(Record));
    return all;
}

// What the session must leave: both tables full, every reader still holding
// 20 loans, and every copy either on the shelf or on loan.
void expect_full_and_balanced(const session::Directory& directory) {
    EXPECT_EQ(session::inconsistency(directory), "");
    const auto shelf = records_in<Book>(directory.read("bookdate.txt"));
    const auto readers = records_in<User>(directory.read("userdate.txt"));
    ASSERT_EQ(shelf.size(), static_cast<std::size_t>(MAX_BOOKS));
    ASSERT_EQ(readers.size(), static_cast<std::size_t>(MAX_USERS));
    std::vector<int> on_loan(MAX_BOOKS, 0);
    for (const User& reader : readers) {
        EXPECT_EQ(reader.loan_count, MAX_LOANS);
        for (int j = 0; j < reader.loan_count; ++j) {
            const std::string number(console::field(reader.loans[j].number));
            ++on_loan[static_cast<std::size_t>(std::stoi(number.substr(1)))];
        }
    }
    for (int i = 0; i < MAX_BOOKS; ++i) {
        EXPECT_EQ(shelf[static_cast<std::size_t>(i)].current_stock + on_loan[static_cast<std::size_t>(i)], kStock)
            << book_number(i);
    }
}

TEST(LongRun, ThousandsOfActionsOverFullTablesInConstantMemory) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "measures the program's own process";
    }
    // The sanitizers keep freed memory for a while; a small quarantine lets
    // the peak settle within the short run too.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=4", 0);

    const Script short_run = long_session(60);
    const Script long_run = long_session(600);
    Outcome outcomes[2];
    const Script* scripts[2] = {&short_run, &long_run};
    for (int i = 0; i < 2; ++i) {
        const session::Directory directory;
        directory.write(full_library());
        outcomes[i] = run_measured(directory.path(), scripts[i]->input);
        EXPECT_EQ(outcomes[i].exit_code, 0);
        expect_full_and_balanced(directory);
        // Every visit did what it meant to.
        const std::string text = testing_support::utf8(outcomes[i].output);
        for (const char* message : {"    登录成功！", "还书成功！", "借阅成功！", "借阅数量已达上限！", "图书已满，无法录入！",
                                    "修改成功！", "读者已满，无法注册！"}) {
            std::size_t seen = 0;
            for (std::size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) ++seen;
            EXPECT_EQ(seen, scripts[i]->rounds) << message;
        }
    }
    std::printf("long run: %d actions, peak %ld kB; short run: %d actions, peak %ld kB\n", long_run.actions,
                outcomes[1].peak_kilobytes, short_run.actions, outcomes[0].peak_kilobytes);
    // Ten times the actions, the same memory (a little slack for the
    // allocator's and the sanitizers' bookkeeping).
    EXPECT_GT(outcomes[0].peak_kilobytes, 0) << "the short run never came to wait at the sign-in menu";
    EXPECT_GT(outcomes[1].peak_kilobytes, 0) << "the long run never came to wait at the sign-in menu";
    EXPECT_LE(outcomes[1].peak_kilobytes, outcomes[0].peak_kilobytes + 1024);
}

}  // namespace
