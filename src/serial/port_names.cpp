/*
 * Decides which device stands behind a COM number and describes it to the operator. mapping()
 * tries the possible sources in order of precedence, presence() judges the path that comes out,
 * and toolTip() and listing() turn both into text. Devices come from a lister passed in and stay
 * cached in the PortMap until refresh(), while environment variables and saved settings are read
 * anew at each lookup. Choices for this run sit in one table for the whole process, not in a
 * PortMap.
 */
#include "port_names.h"

#include "device_path.h"
#include "platform/program_start.h"
#include "port_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QSettings>

namespace {

const char* const kOrganization = "qx39m06";
const char* const kApplication = "qx39m06";

// The pseudo-terminals chosen in this run, by COM number.
QHash<int, QString>& chosenThisRun()
{
    // Static, so a choice outlives the PortMap it was made through and other PortMaps find it; it
    // ends with the process.
    static QHash<int, QString> chosen;
    return chosen;
}

// Judged by the path as written: a link of the operator's own to a pseudo-terminal (one that a
// program makes afresh each time under the same name) is worth keeping.
bool isPseudoTerminal(const QString& path)
{
    return ports::isPseudoTerminal(path.toStdString());
}

QString savedKey(int com)
{
    return QStringLiteral("ports/COM%1").arg(com);
}

std::optional<std::string> given(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string orDash(const std::string& s)
{
    return s.empty() ? std::string("-") : s;
}

// The listed device at this path: by its system or by-id path as written, or by where it leads.
const ports::Device* findDevice(const std::vector<ports::Device>& devices, const QString& path)
{
    const std::string p = path.toStdString();
    for (const ports::Device& d : devices)
        if (d.systemPath == p || (!d.stablePath.empty() && d.stablePath == p))
            return &d;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has an empty canonical form, which would otherwise match a listed
    // device whose own node has gone.
    if (canonical.isEmpty())
        return nullptr;
    for (const ports::Device& d : devices)
        if (QFileInfo(q(d.systemPath)).canonicalFilePath() == canonical)
            return &d;
    return nullptr;
}

} // namespace

std::vector<ports::Device> listSerialDevices()
{
    // The by-id links, keyed by the device they lead to; an adapter with several links (one per
    // interface) keeps the first by name.
    QHash<QString, QString> byId;
    // QDir::System is needed because links to device nodes are not regular files. Sorting by name
    // settles which link comes first and so is the one kept below.
    const QFileInfoList links =
        QDir(QStringLiteral("/dev/serial/by-id"))
            .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !byId.contains(target))
            byId.insert(target, link.absoluteFilePath());
    }

    std::vector<ports::Device> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports::Device d;
        const QString location = info.systemLocation();
        d.systemPath = location.toStdString();
        const QString canonical = QFileInfo(location).canonicalFilePath();
        // byId is keyed by canonical path, so the location is resolved the same way before the
        // lookup. A device without a by-id link gets an empty stablePath, which findDevice() and
        // pathToSave() test for.
        d.stablePath = byId.value(canonical.isEmpty() ? location : canonical).toStdString();
        d.description = info.description().toStdString();
        d.manufacturer = info.manufacturer().toStdString();
        d.serialNumber = info.serialNumber().toStdString();
        if (info.hasVendorIdentifier())
            d.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            d.productId = info.productIdentifier();
        d.accessible = mayOpen(location);
        devices.push_back(std::move(d));
    }
    return ports::stableOrder(std::move(devices));
}

PortMap::PortMap(DeviceLister lister) : m_lister(std::move(lister)) {}

void PortMap::refresh()
{
    // The lister can be any function, so its result goes through stableOrder() here even though
    // listSerialDevices() has done that already. An empty lister stands for no devices; calling it
    // would throw.
    m_devices = ports::stableOrder(m_lister ? m_lister() : std::vector<ports::Device>{});
}

const std::vector<ports::Device>& PortMap::devices()
{
    // Tells "not listed yet" from "listed, nothing found", so an empty result is kept and not
    // listed again. The vector behind the returned reference is replaced by the next refresh().
    if (!m_devices)
        refresh();
    return *m_devices;
}

ports::Mapping PortMap::mapping(int com)
{
#ifdef Q_OS_WIN
    // Windows numbers its ports itself: COMn is the port, unless this run or the device dialog
    // put a device server (or another port) behind the name.
    const QString fromVariable = variable(com);
    const QString fromSettings = fromVariable.isEmpty() ? saved(com) : QString();
    if (!fromVariable.isEmpty() || !fromSettings.isEmpty())
        return ports::resolve(com, given(fromVariable), given(fromSettings), {});
    return {platform::comPortPath(com).toStdString(), ports::Source::Default};
#else
    // Precedence here is environment variable, choice of this run, saved setting, then the
    // listing. With both a variable and a run choice for COM3, the variable wins. The sources are
    // asked in turn, so the devices are not listed while an earlier one answers.
    const QString fromVariable = variable(com);
    if (fromVariable.isEmpty() && !thisRun(com).isEmpty())
        return {thisRun(com).toStdString(), ports::Source::ThisRun};
    const QString fromSettings = fromVariable.isEmpty() ? saved(com) : QString();
    if (!fromVariable.isEmpty() || !fromSettings.isEmpty())
        return ports::resolve(com, given(fromVariable), given(fromSettings), {});
    return ports::resolve(com, std::nullopt, std::nullopt, devices());
#endif
}

PortMap::Presence PortMap::presence(const QString& path)
{
    // Network names are settled first, as they are no paths in the file system. One that
    // networkDevice() rejects counts as Missing and goes no further.
    if (ports::looksLikeNetworkDevice(path.toStdString()))
        return ports::networkDevice(path.toStdString()) ? Presence::Network : Presence::Missing;
    if (findDevice(devices(), path))
        return Presence::Present;
    // Follows links, so a link to a pseudo-terminal counts as one here, whereas the rule for
    // saving goes by the path as written.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Reached only when the listing left the path out, so a built-in node counts as Missing even
    // though its file exists.
    if (!canonical.isEmpty() && ports::isBuiltInNode(canonical.toStdString()))
        return Presence::Missing;
    // A pseudo-terminal is a terminal; asking it would open it, which its other end notices.
    if (!canonical.isEmpty() && ports::isPseudoTerminal(canonical.toStdString()))
        return Presence::Present;
    switch (checkDevicePath(path)) {
    case PathCheck::Serial:
    // Lack of permission says nothing against the device being there; toolTip() reports the access
    // on a line of its own.
    case PathCheck::NoPermission:
        return Presence::Present;
    case PathCheck::NotSerial:
        return Presence::NotSerial;
    case PathCheck::Missing:
        break;
    }
    return Presence::Missing;
}

QString PortMap::toolTip(int com)
{
    const ports::Mapping m = mapping(com);
    const QString device = q(m.device);
    const Presence there = presence(device);
    QStringList lines{device, there == Presence::Present   ? porttext::kPresent
                              : there == Presence::Network ? porttext::kNetworkDevice
                              : there == Presence::Missing ? porttext::kMissing
                                                           : porttext::kNotSerial};
    switch (m.source) {
    case ports::Source::Variable:
        lines << porttext::kFromVariable.arg(QStringLiteral("QX39M06_COM%1").arg(com));
        break;
    case ports::Source::ThisRun:
        lines << porttext::kFromThisRun;
        break;
    case ports::Source::Saved:
        lines << porttext::kFromSaved;
        break;
    case ports::Source::Detected:
        lines << porttext::kFromDetected.arg(m.detectedIndex + 1);
        break;
    case ports::Source::Default:
        lines << porttext::kFromDefault;
        break;
    }
    // A listed device brings its descriptions and its access flag with it. For others mayOpen() is
    // asked, and only where present() holds, so that a missing device is not also reported as
    // lacking permission.
    if (const ports::Device* d = findDevice(devices(), device)) {
        QStringList about;
        for (const std::string& s : {d->description, d->manufacturer, d->stablePath})
            if (!s.empty() && s != m.device)
                about << q(s);
        if (!about.isEmpty())
            lines << about.join(QStringLiteral("，"));
        if (!d->accessible)
            lines << porttext::kNoPermission;
    } else if (present(device) && !mayOpen(device)) {
        lines << porttext::kNoPermission;
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

std::string sourceWords(ports::Source source)
{
    switch (source) {
    case ports::Source::Variable:
        return porttext::kSourceVariable.toStdString();
    case ports::Source::ThisRun:
        return porttext::kSourceThisRun.toStdString();
    case ports::Source::Saved:
        return porttext::kSourceSaved.toStdString();
    case ports::Source::Detected:
        return porttext::kSourceDetected.toStdString();
    case ports::Source::Default:
        break;
    }
    return porttext::kSourceDefault.toStdString();
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

QString PortMap::listing()
{
    using namespace porttext;
    std::vector<std::vector<std::string>> map{
        {utf8(kListPort), utf8(kListDevice), utf8(kListSource), utf8(kListPresent)}};
    // mapping() and presence() share the cached listing, so these rows and the device table
    // further down rest on the same devices.
    for (int com = 1; com <= kPortCount; ++com) {
        const ports::Mapping m = mapping(com);
        const Presence there = presence(q(m.device));
        map.push_back({"COM" + std::to_string(com), ports::printable(m.device),
                       sourceWords(m.source),
                       utf8(there == Presence::Present   ? kListYes
                            : there == Presence::Network ? kListNetwork
                            : there == Presence::Missing ? kListNo
                                                         : kNotSerial)});
    }

    QString out = kListIntro;
    out += q(ports::textTable(map));

    const std::vector<ports::Device>& found = devices();
    if (found.empty()) {
        out += kListNoneDetected;
        return out;
    }
    std::vector<std::vector<std::string>> table{
        {"#", utf8(kListDevice), utf8(kColumnStablePath), utf8(kColumnDescription),
         utf8(kColumnManufacturer), utf8(kColumnSerialNumber), utf8(kColumnVidPid),
         utf8(kListAccess)}};
    bool denied = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const ports::Device& d = found[i];
        denied = denied || !d.accessible;
        // What the system reports of a device is printed as text, never as terminal controls.
        table.push_back(
            {std::to_string(i + 1), ports::printable(d.systemPath),
             orDash(ports::printable(d.stablePath)), orDash(ports::printable(d.description)),
             orDash(ports::printable(d.manufacturer)), orDash(ports::printable(d.serialNumber)),
             orDash(ports::vidPid(d)), utf8(d.accessible ? kListAccessOk : kListAccessDenied)});
    }
    out += kListDetected;
    out += q(ports::textTable(table));
    if (denied)
        out += kListDenied;
    return out;
}

QString PortMap::variable(int com)
{
    const QByteArray name = "QX39M06_COM" + QByteArray::number(com);
    // Unset and set to nothing both give an empty string, so an empty QX39M06_COM3 leaves COM3 to
    // the next source.
    return qEnvironmentVariable(name.constData());
}

QString PortMap::saved(int com)
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QLatin1String(kOrganization), QLatin1String(kApplication));
    const QString device = settings.value(savedKey(com)).toString();
    // save() refuses pseudo-terminals, but the settings can come to hold one by other means, such
    // as editing by hand. Reading it as empty lets mapping() go on to the next source.
    return isPseudoTerminal(device) ? QString() : device;
}

bool PortMap::save(int com, const QString& device)
{
    if (isPseudoTerminal(device))
        return false;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganization),
                       QLatin1String(kApplication));
    settings.setValue(savedKey(com), device);
    // QSettings writes lazily, so without sync() the status could read as NoError before anything
    // has been written.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void PortMap::holdForThisRun(int com, const QString& device)
{
    if (device.isEmpty())
        chosenThisRun().remove(com);
    else
        chosenThisRun().insert(com, device);
}

QString PortMap::thisRun(int com)
{
    return chosenThisRun().value(com);
}

QString PortMap::settingsFile()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QLatin1String(kOrganization), QLatin1String(kApplication));
    return settings.fileName();
}

QString PortMap::pathToSave(const QString& chosen)
{
    const std::string p = chosen.toStdString();
    // A system path such as /dev/ttyUSB0 can belong to another adapter after replugging, so the
    // by-id link is saved in its place where there is one. Other texts, by-id paths and network
    // names among them, come back unchanged.
    for (const ports::Device& d : devices())
        if (d.systemPath == p && !d.stablePath.empty())
            return q(d.stablePath);
    return chosen;
}

QString portDevice(int portNumber)
{
#ifdef Q_OS_WIN
    return QString::fromStdString(PortMap(listSerialDevices).mapping(portNumber).device);
#else
    // Listing the devices takes tens of milliseconds; one listing serves every lookup made while
    // one event is handled (start-up fills 25 tooltips), and the next event lists them anew.
    static std::optional<std::vector<ports::Device>> thisTurn;
    PortMap map([] {
        if (thisTurn)
            return *thisTurn;
        std::vector<ports::Device> devices = listSerialDevices();
        // Without an application object there is no event loop to run the reset, so the listing is
        // then returned without being kept.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            thisTurn = devices;
            // Queued, so it runs once control is back in the event loop; a direct call would clear
            // the listing before a second lookup could use it.
            QMetaObject::invokeMethod(
                app, [] { thisTurn.reset(); }, Qt::QueuedConnection);
        }
        return devices;
    });
    return QString::fromStdString(map.mapping(portNumber).device);
#endif
}
