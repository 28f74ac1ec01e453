#include "qxwdhandler.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QIODevice>
#include <QList>
#include <QSize>
#include <QVariant>
#include <QVector>
#include <QtEndian>
#include <QtGlobal>

#include <memory>

#include "xwdimage_guards.h"

namespace {

using xwdimage_cxx::ImagePtr;
using xwdimage_cxx::MemoryPtr;

// How much is peeked to read a header without taking bytes from the device; a header that
// does not fit (a long window name) makes the whole device be read.
constexpr qint64 kHeaderPeek = 64 * 1024;

// Qt image readers report failures through the message log; the library's words say why.
void warn(const xwdimage_image* image, int status) {
    qWarning("xwd: %s", xwdimage_message(image, status));
}

// The picture's memory. Qt 6 holds it to QImageReader's allocation limit; Qt 5 has no limit
// (the library's own limit on pixels holds in both), and a null image means no memory.
bool allocate(const QSize& size, QImage::Format format, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageIOHandler::allocateImage(size, format, image);
#else
    *image = QImage(size, format);
    return !image->isNull();
#endif
}

// Opens the bytes, which must outlive the image: the library reads them in place.
int openBytes(const QByteArray& bytes, ImagePtr* image, xwdimage_info* info) {
    xwdimage_image* raw = nullptr;
    int status = xwdimage_open_memory_borrowed(bytes.constData(), static_cast<size_t>(bytes.size()), &raw);
    image->reset(raw);
    if (status == XWDIMAGE_OK) status = xwdimage_get_info(raw, info);
    return status;
}

// Write subtypes: the generation, and optionally the bits per pixel ("x11-8", "x10-1").
const QList<QByteArray>& subTypes() {
    static const QList<QByteArray> types = {"x11",    "x11-1",  "x11-4", "x11-8", "x11-16",
                                            "x11-24", "x11-32", "x10",   "x10-1", "x10-4",
                                            "x10-8"};
    return types;
}

bool writeOptions(const QByteArray& subType, xwdimage_write_options* options) {
    options->generation = 11;
    options->bits_per_pixel = 0;
    if (subType.isEmpty()) return true;
    if (!subTypes().contains(subType.toLower())) return false;
    const QByteArray lower = subType.toLower();
    options->generation = lower.startsWith("x10") ? 10 : 11;
    const int dash = lower.indexOf('-');
    if (dash > 0) options->bits_per_pixel = lower.mid(dash + 1).toInt();
    return true;
}

}  // namespace

bool QXwdHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray head = device->peek(8);
    return xwdimage_is_xwd(head.constData(), static_cast<size_t>(head.size())) == 1;
}

bool QXwdHandler::canRead() const {
    if (headerRead_ || bytesTaken_) return !headerFailed_;
    if (!canRead(device())) return false;
    const_cast<QXwdHandler*>(this)->setFormat("xwd");
    return true;
}

bool QXwdHandler::readHeader() const {
    if (headerRead_) return !headerFailed_;
    headerRead_ = true;
    headerFailed_ = true;
    if (device() == nullptr) return false;
    ImagePtr image;
    int status = XWDIMAGE_E_FAILED;
    if (!bytesTaken_) {
        // The header alone gives the size; the pixels stay on the device until read().
        const QByteArray head = device()->peek(kHeaderPeek);
        status = xwdimage_header_info(head.constData(), static_cast<size_t>(head.size()), &info_);
        if (status == XWDIMAGE_E_TRUNCATED) {  // a header longer than the peek
            bytes_ = device()->readAll();
            bytesTaken_ = true;
        }
    }
    if (bytesTaken_) status = openBytes(bytes_, &image, &info_);
    if (status != XWDIMAGE_OK) {
        warn(image.get(), status);
        return false;
    }
    headerFailed_ = false;
    return true;
}

namespace {

// The path of a device that is a plain file at its start, which the library reads itself
// (only the bytes it needs, with no copy of the file in memory); empty for anything else
// (sockets, buffers, Qt resources, a file read from the middle).
QString plainFilePath(QIODevice* device) {
    auto* file = qobject_cast<QFile*>(device);
    if (file == nullptr || file->pos() != 0 || file->fileName().isEmpty() ||
        file->fileName().startsWith(QLatin1Char(':')))
        return {};
    const QFileInfo info(file->fileName());
    return info.isFile() ? info.absoluteFilePath() : QString();
}

}  // namespace

bool QXwdHandler::read(QImage* out) {
    if (device() == nullptr || out == nullptr) return false;
    ImagePtr image;
    xwdimage_info info;
    int status = XWDIMAGE_E_FAILED;
    const QString path = bytesTaken_ ? QString() : plainFilePath(device());
    if (!path.isEmpty()) {
        xwdimage_image* raw = nullptr;
        status = xwdimage_open_file(QFile::encodeName(path).constData(), &raw);
        image.reset(raw);
        if (status == XWDIMAGE_OK) status = xwdimage_get_info(raw, &info);
        device()->seek(device()->size());  // read, as a handler leaves its device
    } else {
        if (!bytesTaken_) {
            bytes_ = device()->readAll();
            bytesTaken_ = true;
        }
        status = openBytes(bytes_, &image, &info);
    }
    if (status != XWDIMAGE_OK) {
        warn(image.get(), status);
        return false;
    }
    const QSize size(info.width, info.height);
    QImage picture;
    if (info.indexed) {
        if (!allocate(size, QImage::Format_Indexed8, &picture)) {
            qWarning("xwd: a %d x %d image is too large to allocate", size.width(),
                     size.height());
            return false;
        }
        status = xwdimage_decode(image.get(), XWDIMAGE_INDEX8, picture.bits(),
                                 static_cast<size_t>(picture.bytesPerLine()));
        uint8_t rgb[768];
        int count = 0;
        if (status == XWDIMAGE_OK) status = xwdimage_palette(image.get(), rgb, &count);
        if (status != XWDIMAGE_OK) {
            warn(image.get(), status);
            return false;
        }
        // Indices past the file's palette show black, as in the library's colour layouts.
        QVector<QRgb> table(1 << (info.bits_per_pixel <= 8 ? info.bits_per_pixel : 8), qRgb(0, 0, 0));
        if (count > table.size()) table.resize(count);
        for (int i = 0; i < count; ++i) table[i] = qRgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        picture.setColorTable(table);
    } else {
        if (!allocate(size, QImage::Format_RGB32, &picture)) {
            qWarning("xwd: a %d x %d image is too large to allocate", size.width(),
                     size.height());
            return false;
        }
        // Format_RGB32 holds 0xffRRGGBB words: blue, green, red, 0xff in memory on a
        // little-endian host.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 is taken as BGRA bytes");
        status = xwdimage_decode(image.get(), XWDIMAGE_BGRA8, picture.bits(),
                                 static_cast<size_t>(picture.bytesPerLine()));
        if (status != XWDIMAGE_OK) {
            warn(image.get(), status);
            return false;
        }
    }
    *out = picture;
    return true;
}

bool QXwdHandler::write(const QImage& source) {
    if (device() == nullptr || source.isNull()) return false;
    xwdimage_write_options options;
    if (!writeOptions(subType_, &options)) {
        qWarning("xwd: unknown subtype \"%s\"", subType_.constData());
        return false;
    }
    xwdimage_picture picture{};
    picture.width = source.width();
    picture.height = source.height();
    QImage image;
    uint8_t palette[768];
    const bool indexed = (source.format() == QImage::Format_Indexed8 ||
                          source.format() == QImage::Format_Mono ||
                          source.format() == QImage::Format_MonoLSB) &&
                         source.colorCount() >= 1 && source.colorCount() <= 256;
    if (indexed) {
        image = source.convertToFormat(QImage::Format_Indexed8);
        const QVector<QRgb> table = image.colorTable();
        for (int i = 0; i < table.size(); ++i) {
            palette[3 * i] = static_cast<uint8_t>(qRed(table[i]));
            palette[3 * i + 1] = static_cast<uint8_t>(qGreen(table[i]));
            palette[3 * i + 2] = static_cast<uint8_t>(qBlue(table[i]));
        }
        picture.layout = XWDIMAGE_INDEX8;
        picture.palette_rgb = palette;
        picture.palette_size = static_cast<int>(table.size());
    } else {
        // Alpha is dropped: XWD files have none.
        image = source.convertToFormat(QImage::Format_RGB32);
        picture.layout = XWDIMAGE_BGRA8;
    }
    if (image.isNull()) {
        qWarning("xwd: not enough memory to convert the image for writing");
        return false;
    }
    picture.pixels = image.constBits();
    picture.stride = static_cast<size_t>(image.bytesPerLine());
    void* data = nullptr;
    size_t size = 0;
    const int status = xwdimage_write_memory(&picture, &options, &data, &size);
    MemoryPtr bytes(data);
    if (status != XWDIMAGE_OK) {
        warn(nullptr, status);
        return false;
    }
    if (device()->write(static_cast<const char*>(bytes.get()), static_cast<qint64>(size)) !=
        static_cast<qint64>(size)) {
        qWarning("xwd: %s", qPrintable(device()->errorString()));
        return false;
    }
    return true;
}

bool QXwdHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == SubType ||
           option == SupportedSubTypes;
}

QVariant QXwdHandler::option(ImageOption option) const {
    switch (option) {
    case Size:
        if (!readHeader()) return {};
        return QSize(info_.width, info_.height);
    case ImageFormat:
        if (!readHeader()) return {};
        return info_.indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32;
    case SubType:
        return subType_;
    case SupportedSubTypes:
        return QVariant::fromValue(subTypes());
    default:
        return {};
    }
}

void QXwdHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == SubType) subType_ = value.toByteArray();
}
