// The "xwd" image format for Qt: QImageReader and QImageWriter through QXwdHandler.
#include <QImageIOPlugin>

#include "qxwdhandler.h"

// Qt asks capabilities() whether a format name or a device's content suits, and create() then
// supplies a new handler bound to that device.
class QXwdPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "xwd.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format.toLower() == "xwd") return CanRead | CanWrite;
        // Another format's name is refused without looking at the device; only an empty name leads
        // to the content test, which needs an open device.
        if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
        Capabilities caps;
        if (device->isReadable() && QXwdHandler::canRead(device)) caps |= CanRead;
        if (device->isWritable()) caps |= CanWrite;
        return caps;
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        // The caller owns the returned handler.
        auto* handler = new QXwdHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("xwd") : format);
        return handler;
    }
};

#include "qxwdplugin.moc"
