// The steps that every request shares: silencing the receive side before a frame is built, and
// sending the finished frame.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"

#include <QPlainTextEdit>

// With the threshold at 0 no receive event is raised while the frame is built; expectReply sets it
// again. Leftover bytes would otherwise count as the start of the next reply.
void frmMain::receiveReset()
{
    m_replySoFar.clear();
    m_thresholdLowered = false;
    MSComm1.setInBufferCount(0);
    MSComm1.setInputLen(0);
    MSComm1.setInputMode(InputMode::Binary);
    MSComm1.setRThreshold(0);
}

void frmMain::applyCrc(modbus::RequestFrame& frame)
{
    // Bytes 0 to 5 must be final by now, since the checksum goes into 6 and 7.
    const modbus::CrcBytes crc = modbus::Crc16(frame, 5);
    HiByte = crc.HiByte;
    LoByte = crc.LoByte;
    frame[6] = *HiByte;
    frame[7] = LoByte;
}

void frmMain::sendRequest(modbus::RequestFrame& frame, int receiveThreshold)
{
    applyCrc(frame);
    SentHex = qtext(modbus::frameHex(frame));
    // Comes before the send, so that the threshold is already set when the first reply byte
    // arrives.
    expectReply(frame, receiveThreshold);
    showText(txtCommand, SentHex);
    sendStep(frame);
}

void frmMain::expectReply(const modbus::RequestFrame& frame, int receiveThreshold)
{
    // Must run before the next two statements overwrite what it reads; an answered request leaves
    // no previous one.
    m_previousRequest = m_requestAnswered ? QByteArray() : m_request;
    m_request = QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
    m_requestAnswered = false;
    m_replySoFar.clear();
    m_replyThreshold = receiveThreshold;
    m_thresholdLowered = false;
    MSComm1.setRThreshold(receiveThreshold);
}

void frmMain::outputFrame(const modbus::RequestFrame& frame)
{
    MSComm1.output(QByteArray(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

void frmMain::sendStep(const modbus::RequestFrame& frame)
{
    if (MSComm1.portOpen()) {
        bringToFront(imgConnected);
        outputFrame(frame);
    } else {
        bringToFront(imgNotConnected);
    }
}
