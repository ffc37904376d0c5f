// Where "COMn" leads. On Windows it is the port COMn itself. On Linux and other Unix systems the
// environment variable QX39M06_COMn names the device (QX39M06_COM1=/dev/ttyUSB0); without it COMn
// is /dev/ttyS<n-1>, as the kernel numbers the built-in ports.
#pragma once

#include <QString>

constexpr int kPortCount = 25;

QString portDevice(int portNumber);
