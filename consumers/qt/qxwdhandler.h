// The QImageIOHandler of the "xwd" format: XWD (X Window Dump) files through libxwdimage.
#ifndef XWD_QT_QXWDHANDLER_H
#define XWD_QT_QXWDHANDLER_H

#include <QByteArray>
#include <QImageIOHandler>

#include <xwdimage/xwdimage.h>

class QXwdHandler : public QImageIOHandler {
public:
    QXwdHandler() = default;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;

    // Whether the device's next bytes begin an XWD file; reads nothing away.
    static bool canRead(QIODevice* device);

private:
    bool readHeader() const;

    // What option() and read() learn about the device: its header, and its bytes once they
    // had to be read (the header alone is peeked).
    mutable bool headerRead_ = false;
    mutable bool headerFailed_ = false;
    mutable xwdimage_info info_{};
    mutable QByteArray bytes_;
    mutable bool bytesTaken_ = false;
    QByteArray subType_;
};

#endif
