// Walks over registered parts whose own calls add parts, remove parts (themselves, an earlier or a
// later one, one replaced at the same address), throw, or walk again.
#include "common/include/RegisteredParts.h"
#include "common/include/StartedParts.h"
#include "common/include/dprintf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Collects everything printed through pDPrintOutputProc while capture is installed in the first
// test.
std::string printed;
void capture(const char* text)
{
    printed += text;
}

struct Piece;

// A registry of pieces in a list, started, notified and stopped as the managers do it.
struct Board
{
    // parts is the live list in filing order, where a piece filed twice appears twice; book is
    // told of every join and leave so that a running walk can react.
    std::vector<Piece*> parts;
    RegisteredParts<Piece> book;
    std::vector<std::string> log;

    void add(Piece* piece)
    {
        parts.push_back(piece);
        book.joined(piece);
    }
    void remove(Piece* piece)
    {
        parts.erase(std::find(parts.begin(), parts.end(), piece));
        book.left(piece);
    }
    // A start is refused while book is busy; otherwise it walks the current entries and takes in
    // newcomers, and started is kept only on success, so a throw stops the parts already started
    // again, as "fini a" before "start threw" shows.
    bool start()
    {
        if (book.busy()) return false;
        StartedParts started;
        RegisteredParts<Piece>::Walk walk(book, book.entriesOf(parts), book.takeNewcomers);
        if (!book.start(walk, started)) return false;
        started.keep();
        return true;
    }
    void notify();
    // A throw is reported under this prefix and the walk goes on; a second stop logs nothing.
    void stop() { book.stop(book.entriesOf(parts), "a piece did not stop"); }
};

// Logs each call; once, in the phase it is told, runs its act first.
struct Piece
{
    // Each piece files itself when built and unfiles itself when destroyed, so a delete or
    // placement new inside an act changes the board in the middle of a walk.
    Piece(Board& board, std::string name) : board_(board), name_(std::move(name)) { board_.add(this); }
    ~Piece() { board_.remove(this); }
    bool initialize() { return call("init"); }
    void finalize() { call("fini"); }
    void notify() { call("note"); }
    const std::string& name() const { return name_; }

    // Holds the phase, "init", "note" or "fini", in which act runs.
    std::string actIn;
    std::function<void()> act;

private:
    bool call(const char* phase)
    {
        board_.log.push_back(std::string(phase) + " " + name_);
        // exchange clears act before calling it, so the act fires once and the callable outlives
        // its own call even if it deletes this piece; call then touches no member.
        if (act && actIn == phase) std::exchange(act, nullptr)();   // may delete this
        return true;
    }
    Board& board_;
    std::string name_;
};

void Board::notify()
{
    // A throw from a piece is printed as "a piece failed: " followed by its message, and the other
    // pieces are still notified.
    book.forEach(book.entriesOf(parts), "a piece failed", [](Piece* piece) { piece->notify(); });
}
} // namespace

TEST(RegisteredParts, WalksWhatWasThereSkipsWhatLeftAndGoesOnPastAThrow)
{
    enum Act
    {
        adds,            // makes a piece n
        removesItself,
        removesLater,    // deletes c
        removesEarlier,  // deletes a
        replacesLater,   // destroys c and makes n in its place, at its address
        throws,
        walksAgain,      // the same walk from inside the call
    };
    struct Case
    {
        const char* name;
        const char* phase;   // of b's act: init (start), note (notify) or fini (stop)
        Act act;
        std::vector<std::string> log;   // start, notify, stop
        std::string printed;
    };
    const std::vector<std::string> plain = {"init a", "init b", "init c", "note a", "note b",
                                            "note c", "fini a", "fini b", "fini c"};
    // Each row gives b one act in one phase; the logs show which parts a walk still reaches after
    // the act.
    const Case cases[] = {
        {"a start takes in a newcomer", "init", adds,
         {"init a", "init b", "init c", "init n", "note a", "note b", "note c", "note n", "fini a", "fini b", "fini c",
          "fini n"}, ""},
        {"a part leaves while it starts", "init", removesItself,
         {"init a", "init b", "init c", "note a", "note c", "fini a", "fini c"}, ""},
        {"a later part leaves during a start", "init", removesLater,
         {"init a", "init b", "note a", "note b", "fini a", "fini b"}, ""},
        {"a started part leaves during a start", "init", removesEarlier,
         {"init a", "init b", "init c", "note b", "note c", "fini b", "fini c"}, ""},
        {"a newcomer at a later part's address is started", "init", replacesLater,
         {"init a", "init b", "init n", "note a", "note b", "note n", "fini a", "fini b", "fini n"}, ""},
        {"a start that throws stops what it started; a retry starts each once", "init", throws,
         {"init a", "init b", "fini a", "start threw", "init a", "init b", "init c", "note a", "note b", "note c",
          "fini a", "fini b", "fini c"}, ""},
        {"a start asked for while one runs is refused", "init", walksAgain,
         {"init a", "init b", "start refused", "init c", "note a", "note b", "note c", "fini a", "fini b", "fini c"},
         ""},

        {"a newcomer is not notified, nor stopped unstarted", "note", adds, plain, ""},
        {"a part leaves while it is notified", "note", removesItself,
         {"init a", "init b", "init c", "note a", "note b", "note c", "fini a", "fini c"}, ""},
        {"a later part leaves during a notification", "note", removesLater,
         {"init a", "init b", "init c", "note a", "note b", "fini a", "fini b"}, ""},
        {"an earlier part leaves during a notification", "note", removesEarlier,
         {"init a", "init b", "init c", "note a", "note b", "note c", "fini b", "fini c"}, ""},
        {"a newcomer at a later part's address is not notified", "note", replacesLater,
         {"init a", "init b", "init c", "note a", "note b", "fini a", "fini b"}, ""},
        {"a notification that throws is reported", "note", throws, plain, "a piece failed: b broke\n"},
        {"a notification inside a notification", "note", walksAgain,
         {"init a", "init b", "init c", "note a", "note b", "note a", "note b", "note c", "note c", "fini a", "fini b",
          "fini c"}, ""},

        {"a newcomer made while stopping is not stopped", "fini", adds, plain, ""},
        {"a part leaves while it stops", "fini", removesItself, plain, ""},
        {"a later part leaves during a stop", "fini", removesLater,
         {"init a", "init b", "init c", "note a", "note b", "note c", "fini a", "fini b"}, ""},
        {"an earlier part leaves during a stop", "fini", removesEarlier, plain, ""},
        {"a newcomer at a later part's address is not stopped", "fini", replacesLater,
         {"init a", "init b", "init c", "note a", "note b", "note c", "fini a", "fini b"}, ""},
        {"a stop that throws is reported and the others stop", "fini", throws, plain,
         "a piece did not stop: b broke\n"},
        {"a stop inside a stop stops each part once", "fini", walksAgain, plain, ""},
    };
    // Printing is redirected for the loop and restored after it.
    const DPrintOutputProc previous = pDPrintOutputProc;
    pDPrintOutputProc = capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        printed.clear();
        Board board;
        Piece* a = new Piece(board, "a");
        Piece* b = new Piece(board, "b");
        Piece* pc = new Piece(board, "c");
        b->actIn = c.phase;
        switch (c.act)
        {
        case adds: b->act = [&] { new Piece(board, "n"); }; break;
        case removesItself: b->act = [b] { delete b; }; break;
        case removesLater: b->act = [pc] { delete pc; }; break;
        case removesEarlier: b->act = [a] { delete a; }; break;
        case replacesLater:
            // Destroying c in place and building n at the same address checks that a walk tells a
            // new filing apart from the old entry at that pointer.
            b->act = [&board, pc] {
                pc->~Piece();
                new (pc) Piece(board, "n");
            };
            break;
        case throws: b->act = [] { throw std::runtime_error("b broke"); }; break;
        case walksAgain:
            b->act = [&board, &c] {
                const std::string phase = c.phase;
                // The inner start is refused while the outer one runs, and the outer start then
                // goes on to init c.
                if (phase == "init" && !board.start()) board.log.push_back("start refused");
                if (phase == "note") board.notify();
                if (phase == "fini") board.stop();
            };
            break;
        }
        bool startedWell = false;
        try
        {
            startedWell = board.start();
        }
        catch (const std::runtime_error&)
        {
            board.log.push_back("start threw");
        }
        // A start that threw must be followed by a retry that succeeds and starts each part once.
        if (!startedWell)
        {
            EXPECT_TRUE(board.start());
        }
        board.notify();
        board.stop();
        EXPECT_EQ(board.log, c.log);
        EXPECT_EQ(printed, c.printed);
        board.log.clear();
        // A second stop finds nothing started and logs nothing.
        board.stop();
        EXPECT_TRUE(board.log.empty()) << "stopped once";
        // Started again, each part starts once and stops once.
        std::vector<std::string> again;
        // The expected log for a fresh start and stop of whatever pieces survived the case, in
        // list order.
        for (const Piece* piece : board.parts) again.push_back("init " + piece->name());
        for (const Piece* piece : board.parts) again.push_back("fini " + piece->name());
        EXPECT_TRUE(board.start());
        board.stop();
        EXPECT_EQ(board.log, again);
        while (!board.parts.empty()) delete board.parts.back();
    }
    pDPrintOutputProc = previous;
}

TEST(RegisteredParts, APartFiledTwiceIsStartedAndStoppedOncePerEntry)
{
    enum Act
    {
        none,
        dropsEntryOfC,   // takes one of c's two entries out
        filesCAgain,     // files c a third time
    };
    struct Case
    {
        const char* name;
        const char* who;     // whose act: b or c
        const char* phase;   // in which call: init or fini; "" between the start and the stop
        Act act;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"filed twice", "b", "", none,
         {"init a", "init b", "init c", "init c", "fini a", "fini b", "fini c", "fini c"}},
        {"an entry leaves between the start and the stop", "b", "", dropsEntryOfC,
         {"init a", "init b", "init c", "init c", "fini a", "fini b", "fini c"}},
        {"an entry leaves while an earlier part starts", "b", "init", dropsEntryOfC,
         {"init a", "init b", "init c", "fini a", "fini b", "fini c"}},
        {"an entry leaves while its part starts", "c", "init", dropsEntryOfC,
         {"init a", "init b", "init c", "fini a", "fini b", "fini c"}},
        {"an entry joins while its part starts", "c", "init", filesCAgain,
         {"init a", "init b", "init c", "init c", "init c", "fini a", "fini b", "fini c", "fini c", "fini c"}},
        {"an entry leaves while its part stops", "c", "fini", dropsEntryOfC,
         {"init a", "init b", "init c", "init c", "fini a", "fini b", "fini c", "fini c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Board board;
        Piece a(board, "a"), b(board, "b"), pc(board, "c");
        // Filing pc a second time gives c two entries, so it is initialized and finalized twice.
        board.add(&pc);
        std::function<void()> act;
        // erase removes the first of pc's two places in parts, and book is told that one entry
        // left.
        if (c.act == dropsEntryOfC) act = [&] { board.remove(&pc); };
        if (c.act == filesCAgain) act = [&] { board.add(&pc); };
        Piece& actor = std::string(c.who) == "b" ? b : pc;
        actor.actIn = c.phase;
        actor.act = act;
        ASSERT_TRUE(board.start());
        // With an empty phase the act runs between the start and the stop.
        if (std::string(c.phase).empty() && act) act();
        board.stop();
        EXPECT_EQ(board.log, c.log);
        board.log.clear();
        // The second stop must find nothing left to stop.
        board.stop();
        EXPECT_TRUE(board.log.empty()) << "stopped once";
        while (std::count(board.parts.begin(), board.parts.end(), &pc) > 1) board.remove(&pc);
    }
}
