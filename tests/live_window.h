// The window on the simulator's line, as the program has it: the real serial port on a
// pseudo-terminal, the watching tools (the trend always takes replies) and the status line below.
#pragma once

#include "app/frm_main.h"
#include "app/status_line.h"
#include "app/watch_tools.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <memory>

// The window on the simulator's line, with the status line below it.
struct Live {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<WatchTools> tools; // as the program has them: the trend always takes replies
    std::unique_ptr<StatusLine> status;

    explicit Live(const QStringList& simArguments)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        tools = std::make_unique<WatchTools>(*w, port.lineTap(), notifier, SaveFilePicker());
        status = std::make_unique<StatusLine>(*w, port, &tools->recorder());
        tools->followReplyTimeout(status->replies());
    }
    CsvRecorder& recorder() { return tools->recorder(); }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

