// KrUseCLibOgg.h - Ogg Vorbis decoding through vorbisfile over a StreamSource.
//
// Two readers share one interface. The plain one hands the source straight to
// vorbisfile. The multiplex one first indexes the file's Ogg pages, picks the logical
// stream whose first packet is a Vorbis identification header (the sound track of a
// Theora movie, say) and shows vorbisfile a seekable view that holds only that
// stream's pages, so vorbisfile's own decoding, seeking and length rules apply.
#pragma once

#include "KrFile.h"

#include <cstdint>

namespace Korin {

struct OggVorbisReader;

// 0, or a negative vorbisfile result (or -1) when the data is not usable Ogg Vorbis.
int OggVorbisOpen(OggVorbisReader** out, const StreamSource* source, int multiplex);
int OggVorbisInfo(OggVorbisReader* reader, int* channels, int* rate);
// Bytes of interleaved little-endian PCM, 0 at the end, negative on a decode error.
int OggVorbisRead(OggVorbisReader* reader, void* buffer, int bytes, int wordSize, int isSigned);
int OggVorbisSeek(OggVorbisReader* reader, int64_t frame);
int64_t OggVorbisTotalFrames(OggVorbisReader* reader);
void OggVorbisClear(OggVorbisReader* reader);

// The multiplex reader's page index, for tests: pages of the chosen stream and its serial.
int OggVorbisIndexedPages(OggVorbisReader* reader, uint32_t* serial);

}  // namespace Korin
