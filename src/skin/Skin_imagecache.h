// Decoded skin pictures shared by every page of the process.
//
// The pages of the wizard are built together and name the same few files over and over
// (each skinned radio button reads its page background again, every page reads the same
// button strips); decoding each file once and handing out implicitly shared copies keeps
// start-up short and holds one copy of each picture in memory.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// Decodes the file at `path` as `format` ("PNG", ...; null or empty: by its contents) into
// `image`; false, with `image` untouched, when it does not decode. A named format is read
// by that format's reader alone: Qt would otherwise load every image-format plugin it has
// to ask whether one of them claims the name, which costs start-up time and memory for
// formats a skin never uses.
bool DecodeImageFile(const QString& path, const char* format, QImage& image);

// Decodes the file at `path` as `format` ("PNG", "BMP", ...) and converts it to
// `wanted` (QImage::Format_Invalid keeps the decoded format), or hands back the picture
// made from that file before while the file is unchanged: the same file (device and
// inode), size, modification and change times. A file replaced or rewritten is decoded
// again. On success `image` shares the cached picture; a copy the caller paints on
// detaches, the cached one stays as decoded. A file that does not decode leaves `image`
// untouched, returns false and is not remembered, so the next call tries it again.
// Intended for the GUI thread; calls from other threads are serialised.
bool LoadSkinImage(const QString& path, const char* format, QImage& image,
                   QImage::Format wanted = QImage::Format_Invalid);

// Starts decoding the files at `paths`, each read as `format`, in that order on a worker
// thread, so the LoadSkinImage calls that come for them later find them decoded or wait
// only for the rest of their decode. Files that do not exist, and files remembered or
// queued already, are skipped. A file that turns out not to decode is decoded again (and
// so reported) by the LoadSkinImage call that asks for it.
void PrefetchSkinImages(const QStringList& paths, const char* format);

// Waits for the decodes started by PrefetchSkinImages, then forgets every remembered
// picture (pictures already handed out stay valid).
void ClearSkinImageCache();

// How many files LoadSkinImage has decoded since the process started or the last
// ClearSkinImageCache, successful or not: what the cache saves is visible in tests and
// measurements.
int SkinImageDecodeCount();
