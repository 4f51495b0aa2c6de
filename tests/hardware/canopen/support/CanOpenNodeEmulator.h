#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"

namespace Corvane::Test {

// A CANopen device on the simulated bus, as far as the controller meets it:
// an object dictionary behind an expedited SDO server (the device name and
// software version also by segmented upload), NMT, a heartbeat
// producer, up to four transmit PDOs sent on SYNC after the mapping written
// to them, and one receive PDO written into the dictionary. Frames the
// device sends are queued and reach the controller when Flush is called
// (the test bus calls it from the controller's injected sleep), so a
// request is never answered inside the controller's own send call.
//
// Derived devices add their objects (AddObject) and react to writes and to
// SYNC (OnWrite, OnSync); every member runs under the device's lock.
class CanOpenNodeEmulator {
public:
    using TimePoint = Hardware::CanMessage::TimePoint;
    using Clock = std::function<TimePoint()>;

    enum class NmtState : std::uint8_t {
        BootUp = 0x00,
        Stopped = 0x04,
        Operational = 0x05,
        PreOperational = 0x7F,
    };

    // SDO abort codes the device answers with.
    static constexpr std::uint32_t ABORT_TOGGLE = 0x05030000;
    static constexpr std::uint32_t ABORT_UNKNOWN_COMMAND = 0x05040001;
    static constexpr std::uint32_t ABORT_READ_ONLY = 0x06010002;
    static constexpr std::uint32_t ABORT_NO_OBJECT = 0x06020000;
    static constexpr std::uint32_t ABORT_NOT_MAPPABLE = 0x06040041;
    static constexpr std::uint32_t ABORT_MAPPING_TOO_LONG = 0x06040042;
    static constexpr std::uint32_t ABORT_LENGTH_MISMATCH = 0x06070010;
    static constexpr std::uint32_t ABORT_NO_SUBINDEX = 0x06090011;
    static constexpr std::uint32_t ABORT_VALUE_RANGE = 0x06090030;
    static constexpr std::uint32_t ABORT_NO_CHANNEL = 0x060A0023;
    static constexpr std::uint32_t ABORT_GENERAL = 0x08000000;
    static constexpr std::uint32_t ABORT_WRONG_STATE = 0x08000022;

    // How the device serves its name (0x1008) and software version (0x100A).
    enum class TextService {
        PerSubindex,     // one character per subindex 1..32, expedited
        Segmented,       // a segmented upload of the whole text, whatever subindex is asked
        Aborted,         // the request is aborted (object not existing)
        AbortedSegments, // a segmented upload whose first segment is aborted
        SilentSegments,  // a segmented upload whose segment requests go unanswered
        Standard,        // the whole text at subindex 0 (expedited up to 4 bytes, else segmented); others aborted
    };

    static constexpr std::uint32_t PDO_DISABLED = 0x80000000u;

    CanOpenNodeEmulator(Hardware::CANInterfaceSimulation& bus, std::uint8_t node, Clock clock)
        : m_Bus(bus), m_Node(node), m_Clock(std::move(clock))
    {
        m_PeerId = m_Bus.AttachPeer([this](Hardware::CanMessage const& frame) { OnFrame(frame); });
    }
    virtual ~CanOpenNodeEmulator() { m_Bus.DetachPeer(m_PeerId); }
    CanOpenNodeEmulator(CanOpenNodeEmulator const&) = delete;
    CanOpenNodeEmulator& operator=(CanOpenNodeEmulator const&) = delete;

    std::uint8_t Node() const { return m_Node; }

    // Delivers the queued frames that are due to the controller, oldest
    // first; frames the controller sends meanwhile may queue more, which are
    // delivered too when due.
    void Flush()
    {
        for (;;) {
            std::vector<Hardware::CanMessage> frames;
            {
                std::lock_guard<std::recursive_mutex> const lock(m_Lock);
                TimePoint const now = m_Clock();
                auto const firstLater = std::stable_partition(
                    m_Outbox.begin(), m_Outbox.end(), [now](auto const& frame) { return frame.m_Timestamp <= now; });
                frames.assign(m_Outbox.begin(), firstLater);
                m_Outbox.erase(m_Outbox.begin(), firstLater);
            }
            if (frames.empty()) {
                return;
            }
            for (auto const& frame : frames) {
                m_Bus.Deliver(frame);
            }
        }
    }

    // A slow device: every frame it sends (answers, PDOs, heartbeats) is
    // due this long after the request or event, on the device's clock.
    void SetAnswerDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_AnswerDelay = delay;
    }

    // Sends a heartbeat when the producer time has passed.
    void Poll()
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        if (!m_Powered) {
            return;
        }
        auto const period = std::chrono::milliseconds(Read(0x1017, 0));
        TimePoint const now = m_Clock();
        if (period.count() > 0 && now - m_LastHeartbeat >= period) {
            m_LastHeartbeat = now;
            Queue(0x700 + m_Node, {static_cast<std::uint8_t>(m_Nmt)});
        }
        // The consumer heartbeat (0x1016:1, producer node << 16 | ms): once
        // the producer was heard, a silence longer than the time is an event.
        if (m_ConsumerEnabled && m_ConsumerWatching && HasIndex(0x1016)) {
            auto const time = std::chrono::milliseconds(Read(0x1016, 1) & 0xFFFF);
            if (time.count() > 0 && now - m_ConsumerHeard > time) {
                m_ConsumerWatching = false;
                ++m_ConsumerTimeouts;
                OnHeartbeatLost();
            }
        }
    }
    // Acts on consumer heartbeat events (off by default: tests that run a
    // command without cycles, which a controller never does, leave it off).
    void WatchConsumerHeartbeat(bool on)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_ConsumerEnabled = on;
    }
    // Consumer heartbeat events so far.
    int ConsumerTimeouts() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_ConsumerTimeouts;
    }

    // Power cycle: every object back to its default, then the boot-up
    // message and pre-operational.
    void Reboot()
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_Powered = true;
        for (auto& [key, object] : m_Objects) {
            object.value = object.defaultValue;
        }
        m_PendingRpdo.reset();
        m_SyncCount = 0;
        OnReset();
        Boot();
    }

    // A device switched off sends and answers nothing until Reboot.
    void PowerOff()
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_Powered = false;
        m_Outbox.clear();
        m_PendingRpdo.reset(); // a received set-point not yet taken is gone with the power
    }
    // Back on the bus after PowerOff as it was, without a restart (a cable
    // plugged in again).
    void Reconnect()
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_Powered = true;
    }

    // The next `times` downloads to (index, sub) are refused with `code`, or
    // go unanswered when code is 0; each is answered normally after that.
    void RefuseDownload(std::uint16_t index, std::uint8_t sub, std::uint32_t code, unsigned times)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_Refusals[Key(index, sub)] = Refusal{code, times};
    }

    // An emergency frame; a non-zero error register is also kept in 0x1001
    // and the error code pushed into the error field 0x1003.
    void SendEmergency(std::uint16_t code, std::uint8_t errorRegister, std::uint8_t manufacturer = 0)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        Write(0x1001, 0, errorRegister);
        if (code != 0) {
            std::uint32_t const count = std::min<std::uint32_t>(Read(0x1003, 0) + 1, 8);
            for (std::uint8_t sub = static_cast<std::uint8_t>(count); sub > 1; --sub) {
                Write(0x1003, sub, Read(0x1003, sub - 1));
            }
            Write(0x1003, 1, code | std::uint32_t{errorRegister} << 16 | std::uint32_t{manufacturer} << 24);
            Write(0x1003, 0, count);
        }
        Queue(0x80 + m_Node, {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), errorRegister, 0,
                              0, 0, 0, manufacturer});
    }

    NmtState Nmt() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_Nmt;
    }

    void ServeTexts(TextService name, TextService version)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_NameService = name;
        m_VersionService = version;
    }
    // Segment requests the device answered and client aborts it received.
    unsigned SegmentRequests() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_SegmentRequests;
    }
    std::vector<std::uint32_t> ClientAborts() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_ClientAborts;
    }

    // Dictionary access for tests; a missing object reads 0.
    std::uint32_t Value(std::uint16_t index, std::uint8_t sub) const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return Read(index, sub);
    }
    void SetValue(std::uint16_t index, std::uint8_t sub, std::uint32_t value)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        Write(index, sub, value);
    }

    // Every SDO download the device accepted, in order: (index, sub, value).
    struct Download {
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t value;
        friend bool operator==(Download const&, Download const&) = default;
    };
    std::vector<Download> Downloads() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_Downloads;
    }
    void ClearDownloads()
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_Downloads.clear();
    }
    // A server with one SDO channel: a request that comes while the answer
    // to the one before is still on its way is a second outstanding request.
    // Counted always; refused with ABORT_NO_CHANNEL when switched on.
    void RefuseOverlappingRequests(bool on)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        m_RefuseOverlap = on;
    }
    unsigned OverlappingRequests() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_OverlappingRequests;
    }

    // Abort codes the device answered, in order.
    std::vector<std::uint32_t> Aborts() const
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        return m_Aborts;
    }

protected:
    struct Object {
        std::uint8_t size = 4; // bytes
        bool writable = true;
        std::uint32_t defaultValue = 0;
        std::uint32_t value = 0;
    };

    static constexpr std::uint32_t Key(std::uint16_t index, std::uint8_t sub) { return std::uint32_t{index} << 8 | sub; }

    // Called by the derived constructor: the communication objects, then the
    // device's own, then the boot.
    void AddObject(std::uint16_t index, std::uint8_t sub, std::uint8_t size, bool writable, std::uint32_t value = 0)
    {
        m_Objects[Key(index, sub)] = Object{size, writable, value, value};
    }
    void AddCommunicationObjects()
    {
        AddObject(0x1000, 0, 4, false, m_DeviceType);
        AddObject(0x1001, 0, 1, false);
        AddObject(0x1003, 0, 1, true);
        for (std::uint8_t sub = 1; sub <= 8; ++sub) {
            AddObject(0x1003, sub, 4, false);
        }
        AddObject(0x1017, 0, 2, true);
        for (std::uint16_t pdo = 0; pdo < 4; ++pdo) {
            AddObject(0x1400 + pdo, 1, 4, true, PDO_DISABLED | (0x200 + 0x100 * pdo + m_Node));
            AddObject(0x1400 + pdo, 2, 1, true, 255);
            AddObject(0x1600 + pdo, 0, 1, true);
            AddObject(0x1800 + pdo, 1, 4, true, PDO_DISABLED | (0x180 + 0x100 * pdo + m_Node));
            AddObject(0x1800 + pdo, 2, 1, true, 255);
            AddObject(0x1800 + pdo, 3, 2, true);
            AddObject(0x1A00 + pdo, 0, 1, true);
            for (std::uint8_t sub = 1; sub <= 8; ++sub) {
                AddObject(0x1600 + pdo, sub, 4, true);
                AddObject(0x1A00 + pdo, sub, 4, true);
            }
        }
    }
    // A default mapping (kept over a reboot): the PDO enabled with the given
    // transmission type and the entries (index << 16 | sub << 8 | bits).
    void DefaultPdo(std::uint16_t communication, std::uint8_t type, std::vector<std::uint32_t> const& entries)
    {
        std::uint16_t const mapping = communication + 0x200;
        auto set = [this](std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
            Object& object = m_Objects.at(Key(index, sub));
            object.defaultValue = value;
            object.value = value;
        };
        set(communication, 1, Read(communication, 1) & ~PDO_DISABLED);
        set(communication, 2, type);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            set(mapping, static_cast<std::uint8_t>(i + 1), entries[i]);
        }
        set(mapping, 0, static_cast<std::uint32_t>(entries.size()));
    }
    // Device name and software version, one character per subindex 1..32 as
    // these devices serve them.
    void SetIdentity(std::string const& name, std::string const& version)
    {
        m_Name = name;
        m_Version = version;
    }

    std::uint32_t Read(std::uint16_t index, std::uint8_t sub) const
    {
        auto const it = m_Objects.find(Key(index, sub));
        return it == m_Objects.end() ? 0 : it->second.value;
    }
    void Write(std::uint16_t index, std::uint8_t sub, std::uint32_t value)
    {
        auto const it = m_Objects.find(Key(index, sub));
        if (it != m_Objects.end()) {
            it->second.value = Masked(value, it->second.size);
        }
    }
    bool Has(std::uint16_t index, std::uint8_t sub) const { return m_Objects.count(Key(index, sub)) != 0; }

    void Queue(int id, std::vector<std::uint8_t> const& bytes)
    {
        if (!m_Powered) {
            return;
        }
        m_Outbox.emplace_back(Hardware::CanId(id), static_cast<unsigned>(bytes.size()), bytes.data(),
                              m_Clock() + m_AnswerDelay);
    }

    // Hooks of the derived device, under the lock.
    // Checks a download before it is stored; an abort code refuses it.
    virtual std::optional<std::uint32_t> CheckWrite(std::uint16_t, std::uint8_t, std::uint32_t) { return {}; }
    // After a download or a received PDO stored a value.
    virtual void OnWrite(std::uint16_t, std::uint8_t) {}
    // The value an upload or a transmit PDO reads (objects the device
    // computes, like the status word).
    virtual std::uint32_t OnRead(std::uint16_t index, std::uint8_t sub) { return Read(index, sub); }
    // A SYNC in operational, before the transmit PDOs are sent.
    virtual void OnSync() {}
    // A reset (reboot or NMT reset node).
    virtual void OnReset() {}
    // The consumer heartbeat's producer fell silent.
    virtual void OnHeartbeatLost() {}

    std::uint32_t m_DeviceType = 0;
    mutable std::recursive_mutex m_Lock;

private:
    static std::uint32_t Masked(std::uint32_t value, std::uint8_t size)
    {
        return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
    }

    void Boot()
    {
        m_Nmt = NmtState::PreOperational;
        m_LastHeartbeat = m_Clock();
        Queue(0x700 + m_Node, {static_cast<std::uint8_t>(NmtState::BootUp)});
    }

    void OnFrame(Hardware::CanMessage const& frame)
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Lock);
        if (!m_Powered) {
            return;
        }
        int const id = frame.m_Id.Id();
        if (HasIndex(0x1016) && (Read(0x1016, 1) & 0xFFFF) != 0 &&
            id == 0x700 + static_cast<int>((Read(0x1016, 1) >> 16) & 0x7F)) {
            m_ConsumerHeard = m_Clock();
            m_ConsumerWatching = true;
            return;
        }
        if (id == 0) {
            OnNmt(frame);
        } else if (id == 0x80) {
            if (m_Nmt == NmtState::Operational) {
                Sync();
            }
        } else if (id == 0x600 + m_Node) {
            if (m_Nmt != NmtState::Stopped) {
                OnSdo(frame);
            }
        } else if (m_Nmt == NmtState::Operational) {
            OnRpdo(frame);
        }
    }

    void OnNmt(Hardware::CanMessage const& frame)
    {
        if (frame.m_Length < 2 || (frame.m_Data[1] != 0 && frame.m_Data[1] != m_Node)) {
            return;
        }
        switch (frame.m_Data[0]) {
        case 0x01:
            m_Nmt = NmtState::Operational;
            break;
        case 0x02:
            m_Nmt = NmtState::Stopped;
            break;
        case 0x80:
            m_Nmt = NmtState::PreOperational;
            break;
        case 0x81:
            Reboot();
            break;
        case 0x82:
            for (auto& [key, object] : m_Objects) {
                if (key >> 8 >= 0x1000 && key >> 8 < 0x2000) {
                    object.value = object.defaultValue;
                }
            }
            Boot();
            break;
        default:
            break;
        }
    }

    void Abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code)
    {
        m_Aborts.push_back(code);
        Queue(0x580 + m_Node, {0x80, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub,
                               static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                               static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 24)});
    }

    void OnSdo(Hardware::CanMessage const& frame)
    {
        auto const& d = frame.m_Data;
        std::uint16_t const index = static_cast<std::uint16_t>(d[1] | d[2] << 8);
        std::uint8_t const sub = d[3];
        std::uint8_t const command = d[0];
        if (frame.m_Length != 8) {
            return;
        }
        if (command == 0x80) { // the client gives a transfer up
            m_ClientAborts.push_back(d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24);
            m_Segmented.reset();
            return;
        }
        bool const answerUnderway =
            std::any_of(m_Outbox.begin(), m_Outbox.end(),
                        [this](Hardware::CanMessage const& out) { return out.m_Id.Id() == 0x580 + m_Node; });
        if (answerUnderway) {
            ++m_OverlappingRequests;
            if (m_RefuseOverlap) {
                Abort(index, sub, ABORT_NO_CHANNEL);
                return;
            }
        }
        if ((command & 0xEF) == 0x60) {
            UploadSegment((command & 0x10) != 0);
            return;
        }
        m_Segmented.reset(); // any other request ends a segmented upload
        if (command == 0x40) {
            Upload(index, sub);
            return;
        }
        if ((command & 0xE3) != 0x23) { // only expedited downloads with the size given
            Abort(index, sub, ABORT_UNKNOWN_COMMAND);
            return;
        }
        std::uint8_t const size = static_cast<std::uint8_t>(4 - ((command >> 2) & 3));
        std::uint32_t const value = d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24;
        DownloadValue(index, sub, size, Masked(value, size));
    }

    void Upload(std::uint16_t index, std::uint8_t sub)
    {
        std::uint32_t value = 0;
        std::uint8_t size = 1;
        if (index == 0x1008 || index == 0x100A) {
            std::string const& text = index == 0x1008 ? m_Name : m_Version;
            TextService const service = index == 0x1008 ? m_NameService : m_VersionService;
            if (service == TextService::Aborted) {
                Abort(index, sub, ABORT_NO_OBJECT);
                return;
            }
            if (service == TextService::Standard && sub != 0) {
                Abort(index, sub, ABORT_NO_SUBINDEX);
                return;
            }
            if (service == TextService::Standard && text.size() <= 4) {
                std::uint8_t bytes[4] = {};
                std::copy_n(text.begin(), std::min<std::size_t>(text.size(), sizeof bytes), bytes);
                auto const unused = static_cast<std::uint8_t>(4 - text.size());
                Queue(0x580 + m_Node, {static_cast<std::uint8_t>(0x43 | unused << 2), static_cast<std::uint8_t>(index),
                                       static_cast<std::uint8_t>(index >> 8), sub, bytes[0], bytes[1], bytes[2],
                                       bytes[3]});
                return;
            }
            if (service != TextService::PerSubindex) {
                // Initiation with the size indicated; the text follows in segments.
                m_Segmented = Segmented{index, sub, text, 0, false, service};
                auto const size = static_cast<std::uint32_t>(text.size());
                Queue(0x580 + m_Node,
                      {0x41, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub,
                       static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)});
                return;
            }
            if (sub == 0 || sub > 32) {
                Abort(index, sub, ABORT_NO_SUBINDEX);
                return;
            }
            value = sub <= text.size() ? static_cast<std::uint8_t>(text[sub - 1]) : 0;
        } else {
            auto const it = m_Objects.find(Key(index, sub));
            if (it == m_Objects.end()) {
                Abort(index, sub, HasIndex(index) ? ABORT_NO_SUBINDEX : ABORT_NO_OBJECT);
                return;
            }
            size = it->second.size;
            value = OnRead(index, sub);
        }
        std::uint8_t const command = static_cast<std::uint8_t>(0x43 | (4 - size) << 2);
        Queue(0x580 + m_Node, {command, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub,
                               static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }

    // A segment request of the client: the next up to seven bytes, the toggle
    // bit echoed, the count of unused bytes and the last-segment flag.
    void UploadSegment(bool toggle)
    {
        if (!m_Segmented) {
            Abort(0, 0, ABORT_UNKNOWN_COMMAND);
            return;
        }
        Segmented& upload = *m_Segmented;
        ++m_SegmentRequests;
        if (upload.service == TextService::SilentSegments) {
            return;
        }
        if (upload.service == TextService::AbortedSegments) {
            Abort(upload.index, upload.sub, ABORT_GENERAL);
            m_Segmented.reset();
            return;
        }
        if (toggle != upload.toggle) {
            Abort(upload.index, upload.sub, ABORT_TOGGLE);
            m_Segmented.reset();
            return;
        }
        std::size_t const count = std::min<std::size_t>(7, upload.text.size() - upload.offset);
        bool const last = upload.offset + count >= upload.text.size();
        std::vector<std::uint8_t> bytes(8, 0);
        bytes[0] = static_cast<std::uint8_t>((toggle ? 0x10 : 0) | (7 - count) << 1 | (last ? 1 : 0));
        for (std::size_t i = 0; i < count; ++i) {
            bytes[1 + i] = static_cast<std::uint8_t>(upload.text[upload.offset + i]);
        }
        upload.offset += count;
        upload.toggle = !upload.toggle;
        Queue(0x580 + m_Node, bytes);
        if (last) {
            m_Segmented.reset();
        }
    }

    bool HasIndex(std::uint16_t index) const
    {
        auto const it = m_Objects.lower_bound(Key(index, 0));
        return it != m_Objects.end() && it->first >> 8 == index;
    }

    void DownloadValue(std::uint16_t index, std::uint8_t sub, std::uint8_t size, std::uint32_t value)
    {
        if (auto refusal = m_Refusals.find(Key(index, sub)); refusal != m_Refusals.end() && refusal->second.times > 0) {
            --refusal->second.times;
            if (refusal->second.code != 0) {
                Abort(index, sub, refusal->second.code);
            }
            return;
        }
        auto const it = m_Objects.find(Key(index, sub));
        if (it == m_Objects.end()) {
            Abort(index, sub, HasIndex(index) ? ABORT_NO_SUBINDEX : ABORT_NO_OBJECT);
            return;
        }
        if (!it->second.writable) {
            Abort(index, sub, ABORT_READ_ONLY);
            return;
        }
        if (size != it->second.size) {
            Abort(index, sub, ABORT_LENGTH_MISMATCH);
            return;
        }
        std::optional<std::uint32_t> refusal = CheckPdoWrite(index, sub, value);
        if (!refusal) {
            refusal = CheckWrite(index, sub, value);
        }
        if (refusal) {
            Abort(index, sub, *refusal);
            return;
        }
        it->second.value = value;
        m_Downloads.push_back({index, sub, value});
        if (index == 0x1017) {
            m_LastHeartbeat = m_Clock(); // the producer starts counting now
        }
        OnWrite(index, sub);
        Queue(0x580 + m_Node, {0x60, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub, 0,
                               0, 0, 0});
    }

    // The communication and mapping rules of a PDO: a mapping changes only
    // while the PDO is disabled (bit 31 of its COB-ID) and its count is 0,
    // in pre-operational; the count only takes entries of existing objects
    // that fit into eight bytes.
    std::optional<std::uint32_t> CheckPdoWrite(std::uint16_t index, std::uint8_t sub, std::uint32_t value) const
    {
        bool const mapping = (index >= 0x1600 && index < 0x1604) || (index >= 0x1A00 && index < 0x1A04);
        bool const communication = (index >= 0x1400 && index < 0x1404) || (index >= 0x1800 && index < 0x1804);
        if (!mapping && !communication) {
            return {};
        }
        if (m_Nmt != NmtState::PreOperational) {
            return ABORT_WRONG_STATE;
        }
        if (communication) {
            return {};
        }
        std::uint16_t const comm = static_cast<std::uint16_t>(index - 0x200);
        if ((Read(comm, 1) & PDO_DISABLED) == 0) {
            return ABORT_WRONG_STATE;
        }
        if (sub != 0) {
            return Read(index, 0) == 0 ? std::optional<std::uint32_t>{} : ABORT_WRONG_STATE;
        }
        if (value > 8) {
            return ABORT_MAPPING_TOO_LONG;
        }
        unsigned bits = 0;
        for (std::uint8_t entry = 1; entry <= value; ++entry) {
            std::uint32_t const word = Read(index, entry);
            auto const it = m_Objects.find(word >> 8);
            if (word == 0 || it == m_Objects.end() || it->second.size * 8 != (word & 0xFF)) {
                return ABORT_NOT_MAPPABLE;
            }
            bits += word & 0xFF;
        }
        return bits <= 64 ? std::optional<std::uint32_t>{} : ABORT_MAPPING_TOO_LONG;
    }

    void Sync()
    {
        ++m_SyncCount;
        if (m_PendingRpdo) {
            auto const frame = *m_PendingRpdo;
            m_PendingRpdo.reset();
            ApplyRpdo(frame);
        }
        OnSync();
        for (std::uint16_t pdo = 0; pdo < 4; ++pdo) {
            std::uint32_t const cob = Read(0x1800 + pdo, 1);
            std::uint32_t const type = Read(0x1800 + pdo, 2);
            if ((cob & PDO_DISABLED) != 0 || type == 0 || type > 240 || m_SyncCount % type != 0) {
                continue;
            }
            std::vector<std::uint8_t> bytes;
            std::uint16_t const mapping = 0x1A00 + pdo;
            for (std::uint8_t entry = 1; entry <= Read(mapping, 0); ++entry) {
                std::uint32_t const word = Read(mapping, entry);
                std::uint32_t const value = OnRead(static_cast<std::uint16_t>(word >> 16),
                                                   static_cast<std::uint8_t>(word >> 8));
                for (unsigned byte = 0; byte < (word & 0xFF) / 8; ++byte) {
                    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
                }
            }
            Queue(static_cast<int>(cob & 0x7FF), bytes);
        }
    }

    void OnRpdo(Hardware::CanMessage const& frame)
    {
        std::uint32_t const cob = Read(0x1400, 1);
        if ((cob & PDO_DISABLED) != 0 || static_cast<std::uint32_t>(frame.m_Id.Id()) != (cob & 0x7FF)) {
            return;
        }
        if (Read(0x1400, 2) <= 240) {
            m_PendingRpdo = frame; // synchronous: takes effect at the next SYNC
        } else {
            ApplyRpdo(frame);
        }
    }

    void ApplyRpdo(Hardware::CanMessage const& frame)
    {
        unsigned needed = 0;
        for (std::uint8_t entry = 1; entry <= Read(0x1600, 0); ++entry) {
            needed += (Read(0x1600, entry) & 0xFF) / 8;
        }
        if (frame.m_Length < needed) {
            SendEmergency(0x8210, 0x10); // PDO not processed: length error
            return;
        }
        unsigned offset = 0;
        for (std::uint8_t entry = 1; entry <= Read(0x1600, 0); ++entry) {
            std::uint32_t const word = Read(0x1600, entry);
            unsigned const bytes = (word & 0xFF) / 8;
            std::uint32_t value = 0;
            for (unsigned byte = 0; byte < bytes; ++byte) {
                value |= std::uint32_t{frame.m_Data[offset + byte]} << (8 * byte);
            }
            offset += bytes;
            auto const index = static_cast<std::uint16_t>(word >> 16);
            auto const sub = static_cast<std::uint8_t>(word >> 8);
            Write(index, sub, value);
            OnWrite(index, sub);
        }
    }

    Hardware::CANInterfaceSimulation& m_Bus;
    std::uint8_t m_Node;
    Clock m_Clock;
    Hardware::CANInterfaceSimulation::PeerId m_PeerId = 0;
    std::map<std::uint32_t, Object> m_Objects;
    std::string m_Name;
    std::string m_Version;
    TextService m_NameService = TextService::Standard;
    TextService m_VersionService = TextService::Standard;
    struct Segmented {
        std::uint16_t index;
        std::uint8_t sub;
        std::string text;
        std::size_t offset;
        bool toggle;
        TextService service;
    };
    std::optional<Segmented> m_Segmented;
    unsigned m_SegmentRequests = 0;
    std::vector<std::uint32_t> m_ClientAborts;
    NmtState m_Nmt = NmtState::BootUp;
    bool m_Powered = false;
    bool m_ConsumerEnabled = false;
    bool m_ConsumerWatching = false;
    TimePoint m_ConsumerHeard{};
    int m_ConsumerTimeouts = 0;
    TimePoint m_LastHeartbeat{};
    unsigned m_SyncCount = 0;
    std::optional<Hardware::CanMessage> m_PendingRpdo;
    std::vector<Hardware::CanMessage> m_Outbox;
    std::chrono::milliseconds m_AnswerDelay{0};
    struct Refusal {
        std::uint32_t code = 0;
        unsigned times = 0;
    };
    std::map<std::uint32_t, Refusal> m_Refusals;
    std::vector<Download> m_Downloads;
    std::vector<std::uint32_t> m_Aborts;
    bool m_RefuseOverlap = false;
    unsigned m_OverlappingRequests = 0;
};

} // namespace Corvane::Test
