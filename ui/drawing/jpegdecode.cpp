// SPDX-License-Identifier: MIT
#include "jpegdecode.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h expects FILE and size_t to be declared already

#include <jpeglib.h>

namespace {

// libjpeg reports errors through a callback that must not return, and its
// default one ends the process. Ours saves the text and jumps back into
// decodeJpeg, which owns the setjmp point.
struct ErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's err pointer is also ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

ErrorManager* managerOf(j_common_ptr info) { return reinterpret_cast<ErrorManager*>(info->err); }

[[noreturn]] void failDecode(j_common_ptr info) {
    info->err->format_message(info, managerOf(info)->message);
    std::longjmp(managerOf(info)->jump, 1);
}

// Level -1 is a warning about damaged or missing data, after which libjpeg
// would go on and hand out grey filler; higher levels are trace output.
void failOnWarning(j_common_ptr info, int level) {
    if (level < 0) failDecode(info);
}

// Header to last scan line. No local here outlives a longjmp: the image
// lives in the caller's frame and libjpeg's state in `info`.
void readInto(j_decompress_ptr info, const QByteArray& data, QImage* image) {
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_RGB;  // packed R, G, B bytes: the layout of Format_RGB888
    jpeg_start_decompress(info);
    *image = QImage(int(info->output_width), int(info->output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        auto* common = reinterpret_cast<j_common_ptr>(info);
        std::snprintf(managerOf(common)->message, JMSG_LENGTH_MAX, "no memory for %u x %u pixels", info->output_width,
                      info->output_height);
        std::longjmp(managerOf(common)->jump, 1);
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = image->scanLine(int(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
}

}  // namespace

QImage decodeJpeg(const QByteArray& data, QString* error) {
    jpeg_decompress_struct info{};  // zeroed, so a failing create leaves nothing to free
    ErrorManager manager;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = failDecode;
    manager.base.emit_message = failOnWarning;
    QImage image;

    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        if (error)
            *error = QStringLiteral("cannot decode JPEG picture of %1 bytes: %2")
                         .arg(data.size())
                         .arg(QString::fromLocal8Bit(manager.message));
        return {};
    }
    jpeg_create_decompress(&info);
    readInto(&info, data, &image);
    jpeg_destroy_decompress(&info);
    if (error) error->clear();
    return image;
}
