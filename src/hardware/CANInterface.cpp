/*
 * Keeps the frames of a CAN bus available to the rest of the program. An implementation passes
 * incoming frames to ConsumeReceivedMessage, which stores them in the last-frame table, adds them
 * to the dump ring and then calls the hooks on the same thread. GetLastMessage reads the table
 * without a lock, using the two copies in a slot, and ignores frames older than the latest
 * Connect. The dump ring has its own mutex, and an atomic size lets callers skip it cheaply while
 * it is off.
 */
#include "hardware/CANInterface.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/HardwareServices.h"

namespace Corvane::Hardware {

namespace {

constexpr int BRIDGE_MODE = static_cast<int>(OperationMode::CanBridge);

} // namespace

CANInterface::CANInterface(unsigned tableSize, Clock clock)
    : m_Clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    TimePoint const now = m_Clock();
    m_ConnectTime.store(now.time_since_epoch().count());
    m_CreateTime = now;
    // Reads the clock through Now(), so m_Clock has to be set by then.
    SetMessageBufferSize(tableSize);
}

CANInterface::~CANInterface() = default;

std::string CANInterface::TranslateErrorCode(int) const
{
    return {};
}

void CANInterface::RequestDisconnect() { Disconnect(); }

bool CANInterface::Connect()
{
    // Stamped before the bus opens; stamped afterwards, a frame arriving right after the opening
    // could look older than the connection and be ignored.
    m_ConnectTime.store(Now().time_since_epoch().count());
    return ConnectInternal();
}

void CANInterface::WriteMessage(CanMessage const& message)
{
    WriteMessage(message.m_Id, static_cast<int>(message.m_Length), message.m_Data.data());
}

void CANInterface::WriteMessage(CanId id, int length, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7)
{
    std::uint8_t const bytes[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
    WriteMessage(id, length, bytes);
}

bool CANInterface::GetLastMessage(CanId id, CanMessage& out) const
{
    if (!id.IsValid()) {
        throw std::invalid_argument("invalid message id!");
    }
    auto const index = static_cast<unsigned>(id.Id());
    // A table smaller than 2048 entries is allowed: with 1024 entries identifier 1500 is valid but
    // answers false.
    if (index >= m_TableSize || !IsConnected()) {
        return false;
    }
    TimePoint const connectTime{TimePoint::duration{m_ConnectTime.load()}};
    CanMessage const message = m_LastMessages[index].Load();
    // Also rejects placeholders, which are stamped ten seconds before the table was made.
    if (message.m_Timestamp < connectTime) {
        return false;
    }
    out = message;
    return true;
}

void CANInterface::Slot::StoreWords(Words& words, CanMessage const& message)
{
    // The eight data bytes travel as one word, so a single atomic store covers them.
    std::uint64_t data = 0;
    std::memcpy(&data, message.m_Data.data(), sizeof data);
    // Release: a reader that sees a word of the new frame also sees the
    // sequence moved on before it, and so reads again.
    words[0].store(static_cast<std::uint32_t>(message.m_Id.Id()) | std::uint64_t{message.m_Length} << 32,
                   std::memory_order_release);
    words[1].store(data, std::memory_order_release);
    words[2].store(static_cast<std::uint64_t>(message.m_Timestamp.time_since_epoch().count()),
                   std::memory_order_release);
}

void CANInterface::Slot::Store(CanMessage const& message)
{
    // Relaxed is enough because writers hold the slot's lock, or own a table that is not published
    // yet. With s = 4 the sequence goes to 5 while copy 0 changes and to 6 while copy 1 changes.
    std::uint64_t const s = sequence.load(std::memory_order_relaxed);
    // Odd: readers take copy 1 while copy 0 changes; even again: copy 0
    // while copy 1 changes.
    sequence.store(s + 1, std::memory_order_relaxed);
    StoreWords(copies[0], message);
    // Release makes the finished copy 0 visible before readers are sent to it.
    sequence.store(s + 2, std::memory_order_release);
    StoreWords(copies[1], message);
}

CanMessage CANInterface::Slot::Load() const
{
    for (;;) {
        std::uint64_t const s = sequence.load(std::memory_order_acquire);
        // The lowest bit picks the copy that is not being written: 5 gives copy 1, 6 gives copy 0.
        Words const& words = copies[s & 1];
        // Acquire: the look at the sequence below comes after these.
        std::uint64_t const head = words[0].load(std::memory_order_acquire);
        std::uint64_t const data = words[1].load(std::memory_order_acquire);
        std::uint64_t const stamp = words[2].load(std::memory_order_acquire);
        // A writer that began meanwhile may have changed this copy: read
        // again (the other copy then, so this never waits for a writer).
        if (sequence.load(std::memory_order_relaxed) == s) {
            CanMessage message;
            // Narrowing to 32 bits drops the length held in the upper half; the signed cast then
            // restores the identifier.
            message.m_Id = CanId(static_cast<std::int32_t>(static_cast<std::uint32_t>(head)));
            message.m_Length = static_cast<unsigned>(head >> 32);
            std::memcpy(message.m_Data.data(), &data, sizeof data);
            message.m_Timestamp = TimePoint(TimePoint::duration(static_cast<TimePoint::rep>(stamp)));
            return message;
        }
    }
}

void CANInterface::ConsumeReceivedMessage(CanMessage const& message)
{
    std::int32_t const id = message.m_Id.Id();
    // Frames with an identifier outside the table are not stored, but they still reach the dump
    // and the hooks.
    if (id >= 0 && id < 2048 && static_cast<unsigned>(id) < m_TableSize) {
        Slot& slot = m_LastMessages[static_cast<unsigned>(id)];
        // Store reads the sequence and counts on from it, so two writers at once would break the
        // latch.
        std::lock_guard<std::mutex> const lock(slot.writeLock);
        slot.Store(message);
    }
    AddCanDumpEntry(message, true, 0);

    // Caught here so that a throwing hook does not unwind into the thread that reads the bus.
    try {
        // Without an operation mode source the bridge hook is never asked.
        if (m_BridgeCallback && m_OperationMode && m_OperationMode() == BRIDGE_MODE) {
            if (m_BridgeCallback(message)) {
                return;
            }
        }
        if (m_ReceiveCallback) {
            m_ReceiveCallback(message);
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Exception during CAN receive: %s", e.what());
    } catch (...) {
        Log::instance().addInternal(Logging::ERROR, "Exception during CAN receive: %s", "unknown exception");
    }
}

void CANInterface::SetMessageBufferSize(unsigned size)
{
    auto table = std::make_unique<Slot[]>(size);
    CanMessage::Data placeholderData;
    placeholderData.fill(0x80);
    // Older than the connect time that the next Connect sets, so GetLastMessage does not hand out
    // a placeholder as a received frame.
    TimePoint const stamp = Now() - std::chrono::seconds(10);
    for (unsigned i = 0; i < size; ++i) {
        table[i].Store(CanMessage(CanId(static_cast<std::int32_t>(i)), 8, placeholderData, stamp));
    }
    m_LastMessages = std::move(table);
    m_TableSize = size;
}

void CANInterface::AddCanDumpEntry(CanDumpEntry const& entry)
{
    if (m_CanDumpSize.load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::lock_guard<std::mutex> const lock(m_CanDumpMutex);
    int const size = static_cast<int>(m_CanDump.size());
    // Looked at again under the lock, since SetCanDumpSize may have emptied the ring after the
    // check above.
    if (size == 0) {
        return;
    }
    int const slot = m_CanDumpNext;
    // With size 4, slot 3 is followed by slot 0, which overwrites the oldest entry once the ring
    // is full.
    m_CanDumpNext = slot + 1 == size ? 0 : slot + 1;
    if (m_CanDumpCount < size) {
        ++m_CanDumpCount;
    }
    m_CanDump[static_cast<std::size_t>(slot)] = entry;
}

void CANInterface::AddCanDumpEntry(CanMessage const& message, bool incoming, int errorCode)
{
    // Spares building an entry, with its copy of the frame, while the dump is off.
    if (m_CanDumpSize.load(std::memory_order_relaxed) == 0) {
        return;
    }
    AddCanDumpEntry(CanDumpEntry(message, incoming, errorCode));
}

unsigned CANInterface::GetCanDumpSize() const
{
    return m_CanDumpSize.load();
}

void CANInterface::SetCanDumpSize(unsigned size)
{
    if (size == m_CanDumpSize.load()) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Setting CAN Dump size to %d messages", static_cast<int>(size));
    std::lock_guard<std::mutex> const lock(m_CanDumpMutex);
    m_CanDump.assign(size, CanDumpEntry());
    m_CanDumpNext = 0;
    m_CanDumpCount = 0;
    m_CanDumpSize.store(size);
}

std::vector<std::string> CANInterface::TakeCanDumpLines()
{
    std::vector<CanDumpEntry> ring;
    int count = 0;
    int next = 0;
    {
        std::lock_guard<std::mutex> const lock(m_CanDumpMutex);
        if (m_CanDump.empty() || m_CanDumpCount == 0) {
            return {};
        }
        // Copied under the lock and formatted after it, so threads adding entries wait only for
        // the copy.
        ring = m_CanDump;
        count = m_CanDumpCount;
        next = m_CanDumpNext;
        // Only the count is reset; m_CanDumpNext stays, and new entries carry on from there.
        m_CanDumpCount = 0;
    }
    int const size = static_cast<int>(ring.size());
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        // Adding size keeps the sum from going negative, as count is at most size. With size 4,
        // next 1 and count 3 the indexes are 2, 3 and 0, oldest first.
        int const index = (size + next - count + j) % size;
        lines.push_back(FormatCanDumpLine(j, ring[static_cast<std::size_t>(index)]));
    }
    return lines;
}

void CANInterface::WriteCanDump()
{
    for (std::string const& line : TakeCanDumpLines()) {
        Log::instance().addInternal(Logging::INFO, line);
    }
}

void CANInterface::SetOperationModeSource(std::function<int()> source)
{
    m_OperationMode = std::move(source);
}

std::string CANInterface::FormatCanDumpLine(int index, CanDumpEntry const& entry) const
{
    CanMessage const& message = entry.m_Message;
    long long sinceCreate = std::chrono::duration_cast<std::chrono::nanoseconds>(message.m_Timestamp - m_CreateTime).count();
    // A frame stamped before the interface was made is shown at time zero.
    if (sinceCreate < 0) {
        sinceCreate = 0;
    }
    char buffer[64];
    // Seconds and milliseconds since creation: 1234567890 ns prints as 1.234.
    std::snprintf(buffer, sizeof buffer, "%s%3d %2lld.%03lld ID: ", entry.m_Incoming ? "I --> " : "O <-- ", index,
                  sinceCreate / 1'000'000'000LL, (sinceCreate / 1'000'000LL) % 1000);
    std::string line = buffer;
    line += message.m_Id.to_string();
    line += " DLC: " + std::to_string(message.m_Length) + " MSG:";
    // Limits the loop to the data array whatever length the frame carries.
    unsigned const length = message.m_Length <= CanMessage::MAX_LENGTH ? message.m_Length : CanMessage::MAX_LENGTH;
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, " %02x", static_cast<unsigned>(message.m_Data[i]));
        line += buffer;
    }
    if (entry.m_ErrorCode != 0) {
        line += " ERROR: " + TranslateErrorCode(entry.m_ErrorCode);
    }
    return line;
}

} // namespace Corvane::Hardware
