// Inside port-class: a wave-cyclic pin. Its data moves through the miniport's cyclic buffer: render
// requests are copied in ahead of the stream's position, capture requests filled from behind it, each
// time the stream's service group is notified; render data that runs short leaves silence.
#pragma once

#include "platform/portcls/pc_object.h"

namespace plat::pc {

class WavePin final : public PcPin {
  public:
    // Takes the references on stream, channel and group.
    WavePin(PMINIPORTWAVECYCLICSTREAM stream, PDMACHANNEL dma, PSERVICEGROUP group, BOOLEAN capture);
    ~WavePin() override;
    // Joins the stream's service group.
    NTSTATUS Init();

    NTSTATUS SetState(KSSTATE state) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    void Cleanup() override;
    void Close() override;
    void DeviceGone() override;
    PUNKNOWN Stream() override { return m_stream; }
    NTSTATUS Position(KSAUDIO_POSITION* position) override;
    NTSTATUS SetFormat(const KSDATAFORMAT* format) override;

  private:
    // The group's member: the pin's service, holding the pin while the group holds it.
    struct Sink final : IServiceSink {
        explicit Sink(WavePin* pin) : pin(pin) {}
        NTSTATUS QueryInterface(REFIID iid, PVOID* object) override;
        ULONG AddRef() override { return pin->AddRef(); }
        ULONG Release() override { return pin->Release(); }
        void RequestService() override { pin->Service(); }
        WavePin* pin;
    };

    static void CancelRequest(PDEVICE_OBJECT, PIRP irp);
    NTSTATUS Queue(PIRP irp);
    void Service();
    // Under m_lock: the position moved on into m_device; the requests that are done onto done.
    void Advance();
    void MoveRender(PLIST_ENTRY done);
    void MoveCapture(PLIST_ENTRY done);
    void Flush(NTSTATUS status);

    PMINIPORTWAVECYCLICSTREAM m_stream;
    PDMACHANNEL m_dma;
    PSERVICEGROUP m_group;
    Sink m_sink{this};
    bool m_joined = false;
    const bool m_capture;
    volatile LONG m_closing = 0;
    volatile LONG m_removed = 0;  // set before the queue is flushed, read under m_lock by Queue

    KSPIN_LOCK m_lock;  // the queue, the counters and every access of the cyclic buffer
    LIST_ENTRY m_requests;
    bool m_running = false;
    // From RUN to the next STOP the stream's count moves on from m_lastPosition (a STOP resets it).
    bool m_counting = false;
    // Byte counts since the last STOP, unwrapped: where the device is (m_device), how far the port
    // copied (m_port), and to where silence was laid ahead of the render data (m_silent).
    ULONGLONG m_device = 0;
    ULONGLONG m_port = 0;
    ULONGLONG m_silent = 0;
    ULONG m_lastPosition = 0;
};

}  // namespace plat::pc
