#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/CanId.h"
#include "hardware/CanMessage.h"

namespace Corvane::Hardware {

// Access to one CAN bus. Received frames are kept in a table with the newest
// frame of every identifier (the protocols poll it) and handed to two hooks
// on the receiving thread: the CAN bridge hook (only in operation state 2)
// and the hardware protocol's receive hook. An optional ring (the CAN dump)
// keeps the last frames sent and received for the log.
class CANInterface {
public:
    using TimePoint = CanMessage::TimePoint;
    using Clock = std::function<TimePoint()>;
    using Callback = std::function<bool(CanMessage const&)>;

    // One entry of the CAN dump.
    struct CanDumpEntry {
        CanDumpEntry() = default;
        CanDumpEntry(CanMessage const& message, bool incoming, int errorCode)
            : m_Message(message), m_Incoming(incoming), m_ErrorCode(errorCode)
        {
        }

        CanMessage m_Message;
        bool m_Incoming = false; // received (true) or sent (false)
        int m_ErrorCode = 0;     // errno of a failed read or write, 0 for none
    };

    // tableSize entries in the last-frame table (2048: one per 11-bit
    // identifier). The clock stamps frames and connects; steady_clock when
    // empty.
    explicit CANInterface(unsigned tableSize, Clock clock = {});
    virtual ~CANInterface();
    CANInterface(CANInterface const&) = delete;
    CANInterface& operator=(CANInterface const&) = delete;

    // Closes the bus and returns once whatever reads it has ended.
    virtual void Disconnect() = 0;
    // Closes the bus without waiting: it counts as closed at once (not
    // connected, frames refused) and a reader ends by itself. For the control
    // cycle; here the same as Disconnect.
    virtual void RequestDisconnect();
    virtual bool IsConnected() const = 0;
    // Sends one frame; failures are the implementation's business.
    virtual void WriteMessage(CanId id, int length, std::uint8_t const* data) = 0;
    // Opens the bus; true when it is open afterwards.
    virtual bool ConnectInternal() = 0;
    // Text of a bus error code; empty here.
    virtual std::string TranslateErrorCode(int errorCode) const;
    // Error passive reports of the controller since the interface was made
    // (a bus that cannot tell counts none).
    virtual std::uint64_t ErrorPassiveCount() const { return 0; }

    // Stamps the connect time (older frames stop counting) and opens the bus.
    bool Connect();

    void WriteMessage(CanMessage const& message);
    void WriteMessage(CanId id, int length, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                      std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7);

    // The newest frame of `id` received since the latest Connect. An invalid
    // identifier (negative, 2048 or above) throws std::invalid_argument
    // "invalid message id!"; a valid one outside the table, a placeholder,
    // an older frame or a closed bus answer false and leave `out` alone.
    bool GetLastMessage(CanId id, CanMessage& out) const;

    // Called by the bus implementation for every received frame: stores it,
    // dumps it and hands it to the hooks. Exceptions of the hooks are logged.
    void ConsumeReceivedMessage(CanMessage const& message);

    // Resizes the last-frame table and fills it with placeholders. Not while
    // the bus is connected.
    void SetMessageBufferSize(unsigned size);
    unsigned GetMessageBufferSize() const { return m_TableSize; }

    void AddCanDumpEntry(CanDumpEntry const& entry);
    void AddCanDumpEntry(CanMessage const& message, bool incoming, int errorCode);
    unsigned GetCanDumpSize() const;
    // A new size drops what the ring held; 0 turns the dump off.
    void SetCanDumpSize(unsigned size);
    // Logs the ring's entries, oldest first, and empties it.
    void WriteCanDump();

    // Where the operation state comes from (0 normal, 1 serious failure,
    // 2 CAN bridge); empty: always 0. Set before the bus is connected.
    void SetOperationModeSource(std::function<int()> source);

    // The interface's clock.
    TimePoint Now() const { return m_Clock(); }

    // The protocol's receive hook. Set before the bus is connected; an empty
    // hook takes nothing.
    Callback m_ReceiveCallback;
    // The CAN bridge hook: sees every frame first in operation state 2; true
    // means the frame is consumed. Set before the bus is connected.
    Callback m_BridgeCallback;

protected:
    // The dump line of one entry; `index` counts from the oldest.
    std::string FormatCanDumpLine(int index, CanDumpEntry const& entry) const;

private:
    // The dump lines, oldest first; empties the ring.
    std::vector<std::string> TakeCanDumpLines();

    // The newest frame of one identifier, for readers that take no lock
    // (the control cycle among them) and never wait for a writer: the frame
    // is kept twice, and the sequence says which copy is whole (a latch:
    // while the writer changes one copy, readers take the other). Writers
    // are serialised by the slot's lock.
    struct Slot {
        using Words = std::array<std::atomic<std::uint64_t>, 3>;
        std::mutex writeLock;
        std::atomic<std::uint64_t> sequence{0};
        std::array<Words, 2> copies{};

        void Store(CanMessage const& message);
        CanMessage Load() const;
        static void StoreWords(Words& words, CanMessage const& message);
    };

    Clock m_Clock;
    std::function<int()> m_OperationMode;
    std::unique_ptr<Slot[]> m_LastMessages;
    unsigned m_TableSize = 0;
    std::atomic<TimePoint::rep> m_ConnectTime;

    std::vector<CanDumpEntry> m_CanDump;
    int m_CanDumpNext = 0;
    int m_CanDumpCount = 0;
    std::atomic<unsigned> m_CanDumpSize{0};
    mutable std::mutex m_CanDumpMutex;
    TimePoint m_CreateTime;
};

} // namespace Corvane::Hardware
