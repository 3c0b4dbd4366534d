// KrUseCLibOgg.cpp - vorbisfile over a StreamSource, and the multiplex view that shows
// vorbisfile only the Vorbis stream's pages. Owns the OggVorbis_File and the page index;
// never closes the source.
#include "KrUseCLibOgg.h"

#include "KrBase.h"
#include "KrMemory.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <new>

namespace Korin {

namespace {

// Decodes Ogg Vorbis by giving vorbisfile callbacks that lead either straight to the source or
// through a view of selected pages. For the view, BuildIndex runs before vorbisfile opens and
// lists one stream's pages; ViewRead, ViewSeek and ViewTell then present them as one unbroken
// file. The callbacks get the reader itself as their data pointer, so it keeps one address from
// OggVorbisOpen to OggVorbisClear.
struct OggPage {
    int64_t SourceOffset;
    int64_t ViewOffset;
    int Length;
};

}  // namespace

struct OggVorbisReader {
    OggVorbis_File File;
    StreamSource Source;
    // multiplex view
    int Multiplex;
    OggPage* Pages;
    int PageCount;
    int PageCapacity;
    // Sum of the indexed pages' lengths, which is also the view offset that the next added page
    // gets.
    int64_t ViewSize;
    int64_t ViewPosition;
    uint32_t Serial;
};

namespace {

// ---- callbacks straight onto the source -------------------------------------------------
size_t SourceRead(void* ptr, size_t size, size_t count, void* data) {
    auto* r = static_cast<OggVorbisReader*>(data);
    if (!r || !r->Source.functions.Read) return size_t(-1);
    return r->Source.functions.Read(ptr, size, count, r->Source.stream);
}

int SourceSeek(void* data, ogg_int64_t offset, int whence) {
    auto* r = static_cast<OggVorbisReader*>(data);
    if (!r || !r->Source.functions.Seek) return -1;
    return r->Source.functions.Seek(r->Source.stream, offset, whence);
}

long SourceTell(void* data) {
    auto* r = static_cast<OggVorbisReader*>(data);
    if (!r || !r->Source.functions.Tell) return -1;
    return static_cast<long>(r->Source.functions.Tell(r->Source.stream));
}

// ov_clear calls the close callback; doing nothing here leaves the stream open for its owner.
int NoClose(void*) { return 0; }

// ---- the multiplex view -----------------------------------------------------------------
int ReadAt(OggVorbisReader* r, int64_t offset, void* buffer, int bytes) {
    // Passing a StreamSource pointer selects the library's own SourceSeek and SourceRead, not the
    // callbacks above, which take their data pointer as an OggVorbisReader. Seeking each time
    // makes the result independent of where the source stood.
    if (SourceSeek(&r->Source, offset, 0) != 0) return 0;
    size_t got = SourceRead(&r->Source, buffer, 1, size_t(bytes));
    // A count above the request, such as size_t(-1), is an error value and counts as nothing read.
    return got > size_t(bytes) ? 0 : int(got);
}

// Offset of the next "OggS" at or after from (searching at most 64 KiB), or -1.
int64_t FindCapture(OggVorbisReader* r, int64_t from, int64_t size) {
    unsigned char buf[4096 + 3];
    int64_t limit = from + 65536;
    while (from < size && from < limit) {
        int got = ReadAt(r, from, buf, sizeof buf);
        if (got < 4) return -1;
        for (int i = 0; i + 4 <= got; i++)
            if (std::memcmp(buf + i, "OggS", 4) == 0) return from + i;
        // Steps back three bytes so that a mark split between two reads is still found: a full
        // read of 4099 bytes advances by 4096.
        from += got - 3;
    }
    return -1;
}

int AddPage(OggVorbisReader* r, int64_t offset, int length) {
    if (r->PageCount == r->PageCapacity) {
        int cap = r->PageCapacity ? r->PageCapacity * 2 : 256;
        auto* p = static_cast<OggPage*>(KR_REALLOC(r->Pages, sizeof(OggPage) * size_t(cap)));
        if (!p) return -1;
        // The table is replaced only once the larger one exists; after a failure the old one is
        // still there for FreeReader.
        r->Pages = p;
        r->PageCapacity = cap;
    }
    // Pages of 100 and 50 bytes get view offsets 0 and 100 and leave ViewSize at 150.
    r->Pages[r->PageCount++] = OggPage{offset, r->ViewSize, length};
    r->ViewSize += length;
    return 0;
}

// Indexes the pages of the first logical stream that starts with a Vorbis header.
int BuildIndex(OggVorbisReader* r) {
    if (SourceSeek(&r->Source, 0, 2) != 0) return -1;
    int64_t size = SourceTell(&r->Source);
    int found = 0;
    int64_t at = 0;
    // 27 bytes is the fixed part of an Ogg page header, before its segment table.
    while (at + 27 <= size) {
        unsigned char head[27 + 255];
        if (ReadAt(r, at, head, 27) != 27) break;
        // Without the mark, or with a version other than 0, the search resumes one byte further
        // on, so foreign bytes between pages are skipped.
        if (std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) {
            int64_t next = FindCapture(r, at + 1, size);
            if (next < 0) break;
            at = next;
            continue;
        }
        int segments = head[26];
        if (ReadAt(r, at + 27, head + 27, segments) != segments) break;
        int body = 0;
        // The body length is the sum of the segment table: entries 255, 255 and 10 give 520, and
        // with 27 + 3 header bytes a page of 550.
        for (int i = 0; i < segments; i++) body += head[27 + i];
        int length = 27 + segments + body;
        if (at + length > size) break;  // a torn last page
        uint32_t serial = LoadLe32(head + 14);
        // Flag 2 marks a stream's first page, whose first packet starts right after the segment
        // table. Once one stream is chosen, later Vorbis streams are ignored.
        if (!found && (head[5] & 2) && body >= 7) {
            unsigned char id[7];
            if (ReadAt(r, at + 27 + segments, id, 7) == 7 && std::memcmp(id, "\x01vorbis", 7) == 0) {
                found = 1;
                r->Serial = serial;
            }
        }
        // Tested after the choice above, so the chosen stream's header page is itself the first
        // entry.
        if (found && serial == r->Serial && AddPage(r, at, length) != 0) return -1;
        at += length;
    }
    // A scan that stopped early still succeeds with the pages gathered so far, provided the stream
    // was found.
    return found ? 0 : -1;
}

size_t ViewRead(void* ptr, size_t size, size_t count, void* data) {
    auto* r = static_cast<OggVorbisReader*>(data);
    if (!r || !r->Source.functions.Read) return size_t(-1);
    if (size == 0) return 0;
    int64_t want = int64_t(size * count);
    // At the end of the view this leaves 0, which vorbisfile takes as end of file.
    if (want > r->ViewSize - r->ViewPosition) want = r->ViewSize - r->ViewPosition;
    auto* out = static_cast<unsigned char*>(ptr);
    int64_t done = 0;
    // Pages are sorted by view offset; find the one holding the position.
    int lo = 0, hi = r->PageCount - 1;
    while (lo < hi) {
        // Rounding up guarantees progress: with lo 3 and hi 4, mid is 4, whereas 3 would repeat
        // forever when lo is set to mid.
        int mid = (lo + hi + 1) / 2;
        if (r->Pages[mid].ViewOffset <= r->ViewPosition) lo = mid; else hi = mid - 1;
    }
    // A read may span pages. With pages of 100 and 50 bytes, 30 bytes from position 90 are 10 from
    // the first page and 20 from the second.
    for (int i = lo; i < r->PageCount && done < want; i++) {
        const OggPage& p = r->Pages[i];
        int64_t in = r->ViewPosition - p.ViewOffset;
        int64_t n = p.Length - in;
        if (n > want - done) n = want - done;
        int got = ReadAt(r, p.SourceOffset + in, out + done, int(n));
        done += got;
        r->ViewPosition += got;
        // The position has moved only by what arrived, so it stays correct after a short read.
        if (got != n) break;
    }
    return size_t(done) / size;
}

int ViewSeek(void* data, ogg_int64_t offset, int whence) {
    auto* r = static_cast<OggVorbisReader*>(data);
    if (!r) return -1;
    int64_t target = whence == 0 ? offset : whence == 1 ? r->ViewPosition + offset : r->ViewSize + offset;
    // The end itself is a valid target, since vorbisfile seeks there to learn the length. A
    // refused seek leaves the position alone.
    if (target < 0 || target > r->ViewSize) return -1;
    r->ViewPosition = target;
    return 0;
}

long ViewTell(void* data) {
    auto* r = static_cast<OggVorbisReader*>(data);
    return r ? static_cast<long>(r->ViewPosition) : -1;
}

// The reader was built by placement new in KR_CALLOC memory, so its destructor is called by hand
// before the block is freed. An opened File must have been through ov_clear first.
void FreeReader(OggVorbisReader* r) {
    if (r->Pages) KR_FREE(r->Pages);
    r->~OggVorbisReader();
    KR_FREE(r);
}

}  // namespace

int OggVorbisOpen(OggVorbisReader** out, const StreamSource* source, int multiplex) {
    *out = nullptr;
    void* mem = KR_CALLOC(sizeof(OggVorbisReader));
    if (!mem) return -1;
    auto* r = new (mem) OggVorbisReader();
    // Copies the record, so the caller's StreamSource may go away, but the stream behind it must
    // stay open until OggVorbisClear.
    r->Source = *source;
    r->Multiplex = multiplex ? 1 : 0;
    ov_callbacks cb;
    if (r->Multiplex) {
        if (BuildIndex(r) != 0) {
            FreeReader(r);
            return -1;
        }
        cb = {ViewRead, ViewSeek, NoClose, ViewTell};
    } else {
        cb = {SourceRead, SourceSeek, NoClose, SourceTell};
    }
    int result = ov_open_callbacks(r, &r->File, nullptr, 0, cb);
    if (result != 0) {
        // ov_open_callbacks clears the file itself on failure.
        FreeReader(r);
        return result;
    }
    *out = r;
    return 0;
}

int OggVorbisInfo(OggVorbisReader* reader, int* channels, int* rate) {
    vorbis_info* info = ov_info(&reader->File, -1);
    if (!info) return -1;
    *channels = info->channels;
    *rate = static_cast<int>(info->rate);
    return 0;
}

int OggVorbisRead(OggVorbisReader* reader, void* buffer, int bytes, int wordSize, int isSigned) {
    int section = 0;
    // The 0 selects little-endian output. One call may return fewer bytes than asked before the
    // end, so callers repeat until they get 0.
    return static_cast<int>(ov_read(&reader->File, static_cast<char*>(buffer), bytes, 0, wordSize, isSigned, &section));
}

int OggVorbisSeek(OggVorbisReader* reader, int64_t frame) { return ov_pcm_seek(&reader->File, frame); }

// Link -1 asks for the total over all chained streams.
int64_t OggVorbisTotalFrames(OggVorbisReader* reader) { return ov_pcm_total(&reader->File, -1); }

void OggVorbisClear(OggVorbisReader* reader) {
    if (!reader) return;
    // Must come before FreeReader, because File lies inside the block that it frees.
    ov_clear(&reader->File);
    FreeReader(reader);
}

int OggVorbisIndexedPages(OggVorbisReader* reader, uint32_t* serial) {
    if (serial) *serial = reader->Serial;
    return reader->Multiplex ? reader->PageCount : 0;
}

}  // namespace Korin
