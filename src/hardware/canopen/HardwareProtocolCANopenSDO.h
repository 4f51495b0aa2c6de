#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hardware/CANInterface.h"
#include "hardware/CanId.h"
#include "hardware/CanMessage.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/CanOpenModule.h"
#include "hardware/canopen/DigitalIOModuleCanOpen.h"
#include "hardware/canopen/SDOparameter.h"
#include "hardware/canopen/SdoTransferSlots.h"

namespace Corvane::Hardware {

// text empty: a copy of addition; otherwise text + separator + addition.
std::string addStringWithSeparator(std::string const& text, std::string const& addition, std::string const& separator);

// The SDO client of the CANopen protocol: the object list, upload requests
// and expedited downloads (fire-and-forget, one frame each, to 0x600 + node),
// the parsers of the server answers (from 0x580 + node), which write the
// answered values into the module records, and the diagnostic texts of
// aborts, emergencies, error registers, error fields and drive states.
//
// Threads: requests come from the control cycle, the connect and the CAN
// reader thread (follow-up requests); the parsers and the texts run on the
// CAN reader thread only. The object list is read-only after construction.
class HardwareProtocolCANopenSDO {
public:
    HardwareProtocolCANopenSDO(std::shared_ptr<CANInterface> bus, bool verbose);
    ~HardwareProtocolCANopenSDO();
    HardwareProtocolCANopenSDO(HardwareProtocolCANopenSDO const&) = delete;
    HardwareProtocolCANopenSDO& operator=(HardwareProtocolCANopenSDO const&) = delete;

    // Where the client's frames go instead of straight to the bus (the
    // protocol routes the control cycle's frames through its pacing sender).
    // Set before any frame is sent; empty: the bus.
    using Transmit = std::function<void(CanId, int, std::uint8_t const*)>;
    void SetTransmit(Transmit transmit) { m_Transmit = std::move(transmit); }

    // The size in bytes (1 to 4) of an object of the list; 0 for one missing
    // from the list.
    int ByteCount(int index, int subIndex) const;

    // Upload request of an object of the list; an object missing from the
    // list is logged and nothing is sent. Every request and download goes
    // into the node's queue and out when the node's channel is free, one at
    // a time (m_Transfers); a full queue drops it with a log line.
    void RequestSDO(CanId node, int index, int subIndex);
    // Expedited download of the low byteCount (1 to 4) bytes of value;
    // any other byte count sends nothing. Does not consult the list.
    void SendSDO(CanId node, int index, int subIndex, int byteCount, unsigned int value);
    // The same download at once, for a transfer that holds the node's
    // channel already (Begin, BeginUnattended).
    void SendClaimed(CanId node, int index, int subIndex, int byteCount, unsigned int value);
    // Expedited download with the size of the object list; an object missing
    // from the list is logged and nothing is sent.
    void SendSDO(CanId node, int index, int subIndex, unsigned int value);

    // Every SDO server frame of a known module, read by its command byte:
    // expedited upload answers give their values; the device name and the
    // software version also come by segmented upload (see below). A frame
    // with a command byte no server sends here is dropped and logged.
    void ParseSDOAnswer(std::shared_ptr<CanOpenModule> module, CanMessage const& frame);

    // --- The device name (0x1008) and software version (0x100A) ---
    // A node that answers the request of such a text with a segmented upload
    // initiation gets the segment requests (toggle bit alternating, seven
    // bytes a segment, until the last-segment flag); the whole text then
    // stands for the one read by subindex. An abort, a toggle error or any
    // other answer leaves the text empty with one log line. All of it runs
    // on the CAN reader thread, but for AbortTextUpload.
    void ParseTextAnswer(CanOpenModule& module, CanMessage const& frame);
    // A segment of the running upload: true when the frame was one.
    bool ParseTextSegment(CanOpenModule& module, CanMessage const& frame);
    // Ends a running upload that is not answered: the client abort frame,
    // then as a failed text with reason.
    void AbortTextUpload(CanOpenModule& module, std::string const& reason);
    // The text stays empty; logged once per connect.
    void FailText(CanOpenModule& module, int index, std::string const& reason);
    // Back to reading by subindex, before a connect asks again.
    static void ResetTextReads(CanOpenModule& module);
    void ParseSDOAnswerGeneral(std::shared_ptr<CanOpenModule> module, CanMessage const& frame);
    void ParseSDOAnswerProfileMotors(std::shared_ptr<AxisModuleCanOpen> axis, CanMessage const& frame);
    void ParseSDOAnswerProfileIO(std::shared_ptr<DigitalIOModuleCanOpen> io, CanMessage const& frame);
    // Stores a CiA 402 status word, follows the homing bits while the axis
    // homes, and returns the state name.
    std::string ParseStatusWord(std::shared_ptr<AxisModuleCanOpen> axis, long statusWord);

    // Diagnostic texts.
    // The text of an abort code; "unknown error: <hex>" for one not known.
    static std::string AbortCodeText(std::uint32_t code);
    // Text of an abort frame; empty for the device name and software
    // version objects (0x1008, 0x100A), whose aborts are expected.
    std::string ParseSDOError(std::shared_ptr<CanOpenModule> module, CanMessage const& frame);
    // Logs an emergency frame (nothing for code 0 with register 0).
    void ParseEmergency(std::shared_ptr<CanOpenModule> module, CanMessage const& frame);
    // Logs one error field line, unless its class is the class of the last
    // line logged (whatever module that came from).
    void ParsePredefinedErrorField(std::shared_ptr<CanOpenModule> module, std::uint8_t entry,
                                   std::uint8_t manufacturerError, std::uint8_t errorRegister,
                                   std::uint16_t errorCode);
    // Names of the set bits, joined by "_"; "UNKNOWN" for the reserved bit
    // alone, empty for 0.
    std::string ParseErrorRegister(std::uint8_t errorRegister);
    std::string ParseErrorCode(std::uint16_t errorCode);
    // The CiA 402 state name of a status word.
    static std::string StateName(std::uint16_t statusWord);

    std::vector<SDOparameter> const& Parameters() const { return m_Parameters; }

    // The confirmed transfers of the command sequences; every answer is
    // offered to them before it is parsed.
    SdoTransferSlots m_Transfers;

private:
    SDOparameter const* Find(int index, int subIndex) const;
    // Under the module's upload lock.
    void StartTextUpload(CanOpenModule& module, int index, int subIndex);
    void RequestSegment(CanOpenModule const& module, CanOpenModule::TextUpload const& upload);
    void SendAbort(CanOpenModule const& module, int index, int subIndex, std::uint32_t code);
    void BuildObjectList();
    void ParseCurrent(AxisModuleCanOpen& axis, int subIndex, std::int32_t milliamperes);

    void Write(CanId id, int length, std::uint8_t const* data) const;
    void Queue(CanId node, SdoTransferSlots::Frame const& frame);
    static SdoTransferSlots::Frame DownloadFrame(int index, int subIndex, int byteCount, unsigned int value);
    std::atomic<bool> m_QueueFullLogged{false};

    std::shared_ptr<CANInterface> m_CanInterface;
    Transmit m_Transmit;
    std::vector<SDOparameter> m_Parameters;
    std::string m_LastErrorClass;
    bool m_Verbose = false;
};

} // namespace Corvane::Hardware
