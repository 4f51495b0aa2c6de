/*
 * Turns interpreter events and variable changes into text lines and hands them to m_Sink. Posts
 * from the control cycle go into the ring without a lock, and the drain thread collects them; a
 * post from another thread empties the ring itself and delivers on the spot. m_DrainLock guards
 * the reading side of the ring, m_Lines, m_Other and the calls of the sink, which keeps the lines
 * in order. Without lines the drain thread slows from passPeriod to idlePeriod, or sleeps when
 * nobody wants the feed.
 */
#include "cri/EventFeed.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cri/ExecLineText.h"
#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "programs/MemoryPosition.h"

namespace Corvane::Cri {

namespace {

// Copies `text` behind `at` with its NUL, cut to what is left of the room;
// the position behind the NUL.
std::size_t PutText(char (&room)[EventFeed::TEXT_ROOM], std::size_t at, std::string_view text)
{
    // No room is left after a text that was cut: it ends with its NUL in the last place and
    // returns TEXT_ROOM, so the next text is skipped.
    if (at >= EventFeed::TEXT_ROOM) {
        return at;
    }
    std::size_t const length = std::min(text.size(), EventFeed::TEXT_ROOM - at - 1);
    std::memcpy(room + at, text.data(), length);
    room[at + length] = '\0';
    return at + length + 1;
}

} // namespace

EventFeed::EventFeed(Sink sink) : EventFeed(std::move(sink), Settings{}) {}

EventFeed::EventFeed(Sink sink, Settings settings)
    : m_Sink(std::move(sink)), m_Settings(settings), m_Ring(settings.ringCapacity)
{
    // Room for a full ring and the one line of a direct post.
    m_Lines.reserve(m_Settings.ringCapacity + 1);
}

EventFeed::~EventFeed() { Stop(); }

void EventFeed::Start()
{
    if (m_Running.exchange(true)) {
        return;
    }
    m_Thread = std::thread([this] { Drain(); });
}

void EventFeed::Stop()
{
    if (!m_Running.exchange(false)) {
        return;
    }
    // The flag is already false here, so the drain, once woken from its pause or sleep, leaves its
    // loop and the join can return.
    m_Wake.Kick();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void EventFeed::Drain()
{
    pthread_setname_np(pthread_self(), "cri-feed");
    int emptyPasses = 0;
    while (m_Running.load()) {
        // Capped at idleAfter, so the count stays there while nothing comes: with idleAfter 3 it
        // runs 1, 2, 3, 3, and a single delivered line sets it back to 0.
        emptyPasses = DrainOnce() > 0 ? 0 : std::min(emptyPasses + 1, m_Settings.idleAfter);
        bool const idle = emptyPasses == m_Settings.idleAfter;
        if (idle && !m_Wanted.load(std::memory_order_seq_cst)) {
            m_Pause.store(SLEEPING.count(), std::memory_order_seq_cst);
            // Looked at after the sleep is announced: a client's arrival or
            // a request whose Notify found the drain awake is seen here. Only
            // the ring's indices are read (a post racing with the last
            // client's leaving is taken, not left behind).
            m_Wake.WaitForWork([this] {
                return m_Wanted.load(std::memory_order_seq_cst) || m_WakeWanted.load(std::memory_order_seq_cst) ||
                    m_Ring.Front() != nullptr;
            });
            continue;
        }
        std::chrono::microseconds const pause = idle ? m_Settings.idlePeriod : m_Settings.passPeriod;
        m_Pause.store(pause.count(), std::memory_order_seq_cst);
        // Either RequestWake sees the long pause and kicks, or this sees its
        // request (both sequentially consistent) and does not pause long.
        m_Wake.Linger(idle && m_WakeWanted.load(std::memory_order_seq_cst) ? m_Settings.passPeriod : pause);
    }
    // A last pass for what was posted after the loop's final one.
    DrainOnce();
}

void EventFeed::RequestWake()
{
    m_WakeWanted.store(true, std::memory_order_seq_cst);
    // A pause of passPeriod or less is left to run out, as the next DrainOnce finds the flag
    // anyway; only a longer one is cut short.
    if (m_Pause.load(std::memory_order_seq_cst) > m_Settings.passPeriod.count()) {
        m_Wake.Kick();
    }
}

void EventFeed::SetWanted(bool wanted)
{
    m_Wanted.store(wanted, std::memory_order_seq_cst);
    if (wanted) {
        m_Wake.Notify();
    }
}

template <typename Fill> void EventFeed::Post(Fill&& fill)
{
    // The control cycle must not block: without interest the item is dropped before any work, and
    // without a free slot it is given up rather than waited for.
    if (Foundation::CycleThread::IsCurrent()) {
        if (!m_Wanted.load(std::memory_order_relaxed)) {
            return;
        }
        if (Item* const slot = m_Ring.Claim()) {
            fill(*slot);
            m_Ring.Publish();
        }
        return;
    }
    std::lock_guard<std::mutex> const lock(m_DrainLock);
    // The ring goes first, so what the control cycle posted earlier reaches the clients ahead of
    // this line. The sink runs under m_DrainLock and therefore must not post or drain from its own
    // thread.
    TakeRing();
    fill(m_Other);
    AddLine(m_Other);
    Deliver();
}

void EventFeed::PostEvent(IpoEvent event, int command, int program, std::string_view programFile,
                          std::string_view text)
{
    Post([&](Item& item) {
        item.kind = Item::Kind::Event;
        item.event = event;
        item.command = command;
        item.program = program;
        // The inner call returns where the second text starts: "a.prg" fills places 0 to 4, its
        // NUL place 5, and the text follows from 6.
        PutText(item.text, PutText(item.text, 0, programFile), text);
    });
}

void EventFeed::PostVariable(Programs::MemoryPosition const& variable)
{
    // Variables of other kinds produce no line.
    if (variable.kind != Programs::MemoryPosition::KIND_NUMBER &&
        variable.kind != Programs::MemoryPosition::KIND_POSITION) {
        return;
    }
    Post([&](Item& item) {
        PutText(item.text, 0, variable.name);
        if (variable.kind == Programs::MemoryPosition::KIND_NUMBER) {
            item.kind = Item::Kind::Number;
            item.number = variable.value;
            return;
        }
        item.kind = Item::Kind::Position;
        auto const& state = variable.state;
        // The position is the fourth column of the tcp matrix, followed by the angles A, B and C.
        // The values are copied because the line is built later, when the variable may have
        // changed.
        float const pose[PeriodicMessages::POSE_VALUES] = {state.tcp(0, 3), state.tcp(1, 3), state.tcp(2, 3),
                                                           state.A,         state.B,         state.C};
        std::copy(std::begin(pose), std::end(pose), item.pose);
        std::copy_n(state.jointSetPoints, PeriodicMessages::JOINT_VALUES, item.joints);
    });
}

std::size_t EventFeed::DrainOnce()
{
    std::lock_guard<std::mutex> const lock(m_DrainLock);
    TakeRing();
    ReportLost();
    // A wake request without lines still calls the sink, with an empty list. With lines the flag
    // is left alone here, as Deliver clears it.
    if (m_Lines.empty() && m_WakeWanted.exchange(false, std::memory_order_acq_rel)) {
        m_Sink(m_Lines);
    }
    return Deliver();
}

void EventFeed::TakeRing()
{
    while (Item const* item = m_Ring.Front()) {
        // The line is built before PopFront, which frees the slot for the control cycle to
        // overwrite.
        AddLine(*item);
        m_Ring.PopFront();
    }
}

void EventFeed::AddLine(Item const& item)
{
    std::string_view const name(item.text);
    switch (item.kind) {
    case Item::Kind::Number:
        m_Lines.push_back(PeriodicMessages::NumberValue(name, item.number));
        return;
    case Item::Kind::Position:
        m_Lines.push_back(PeriodicMessages::PositionValue(name, item.pose, item.joints));
        return;
    case Item::Kind::Event:
        break;
    }
    // The file name, then the text behind its NUL.
    char const* file = item.text;
    std::size_t const fileLength = std::strlen(file);
    // A file name that fills the room has length TEXT_ROOM - 1, so nothing lies behind its NUL and
    // the text counts as empty.
    char const* text = fileLength + 1 < TEXT_ROOM ? item.text + fileLength + 1 : "";
    std::string line = ExecLineText::Line(item.event, item.command, item.program, file, text);
    if (!line.empty()) {
        m_Lines.push_back(std::move(line));
    }
}

std::size_t EventFeed::Deliver()
{
    std::size_t const lines = m_Lines.size();
    if (lines > 0) {
        // The connections are woken for these lines, and for whatever else
        // was queued before.
        m_WakeWanted.exchange(false, std::memory_order_acq_rel);
        // With the flag cleared before this call, a request made while the sink runs stays set for
        // the next pass.
        m_Sink(m_Lines);
        m_Lines.clear();
    }
    return lines;
}

void EventFeed::ReportLost()
{
    // Lost() is a running total, so only its growth is news: at 12 with 5 already reported, the
    // log names 7 new and 12 in all.
    std::uint64_t const lost = m_Ring.Lost();
    if (lost == m_LostReported) {
        return;
    }
    Log::instance().addInternal(Logging::ERROR,
                                "CRI: %llu program events or variable changes not sent to the clients (queue "
                                "full), %llu since the start",
                                static_cast<unsigned long long>(lost - m_LostReported),
                                static_cast<unsigned long long>(lost));
    m_LostReported = lost;
}

} // namespace Corvane::Cri
