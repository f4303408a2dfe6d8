// The choice of a file's format from its content, and opening it behind the signed-subject
// interface: each format recognises its own files; a file no format claims takes the PE road.
#pragma once

#include <memory>
#include <string>

#include "authenticode/signed_subject.h"
#include "util/stream.h"

namespace tessary {

// How many bytes at the start of a file DetectSubjectFormat looks at.
constexpr size_t kSubjectHeadSize = 512;

// The format of a file whose first bytes are head (fewer when the file is shorter); name, when
// known, may tell formats apart that share their first bytes, never decide alone, except for
// scripts: they have no magic number, so a file no content claims is a script when its
// extension names a script language. sfPE for anything else, so that such a file keeps the PE
// road's messages.
TKvSubjectFormat DetectSubjectFormat(ByteView head, const std::string& name = {});

struct TKvOpenedSubject {
    int Code = 0;  // 0 or an Authenticode code; Subject is null unless 0
    std::unique_ptr<TQoSignedSubject> Subject;
    // What completing an interrupted final write did, also when the open failed.
    std::string RecoveryNote;
    // Why the open failed, in words, where the code does not say it all.
    std::string Fault;
};

// Opens the file by path (other writers denied while it is open; for writing, an interrupted
// final write is completed first) and checks it as its format does.
TKvOpenedSubject OpenSignedSubject(const std::string& path, bool readOnly,
                                   TKvSubjectPurpose purpose,
                                   const TKvUpdateObserver& observer = {});
// The same over a caller's stream, which is never closed here.
TKvOpenedSubject OpenSignedSubject(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose,
                                   const TKvUpdateObserver& observer = {});

}  // namespace tessary
