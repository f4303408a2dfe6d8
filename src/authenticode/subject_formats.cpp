#include "authenticode/subject_formats.h"

#include <algorithm>

#include "authenticode/msi/msi_subject.h"
#include "authenticode/pe_subject.h"
#include "platform/platform.h"

namespace tessary {

namespace {

bool StartsWith(ByteView head, std::span<const uint8_t> magic) {
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

ByteArray ReadHead(TQoStream& stream) {
    const int64_t at = stream.Position();
    stream.SetPosition(0);
    ByteArray head = stream.ReadBytes(kSubjectHeadSize);
    stream.SetPosition(at);
    return head;
}

template <typename Subject, typename Source>
TKvOpenedSubject OpenAs(Source& source, bool readOnly, TKvSubjectPurpose purpose,
                        const TKvUpdateObserver& observer) {
    auto subject = std::make_unique<Subject>();
    if (observer) subject->SetUpdateObserver(observer);
    TKvOpenedSubject opened;
    if constexpr (std::is_same_v<Source, const std::string>)
        opened.Code = subject->OpenFile(source, readOnly, purpose);
    else
        opened.Code = subject->OpenStream(source, readOnly, purpose);
    opened.RecoveryNote = subject->RecoveryNote();
    if (opened.Code != 0) opened.Fault = subject->OpenFault();
    if (opened.Code == 0) opened.Subject = std::move(subject);
    return opened;
}

template <typename Source>
TKvOpenedSubject OpenFormat(TKvSubjectFormat format, Source& source, bool readOnly,
                            TKvSubjectPurpose purpose, const TKvUpdateObserver& observer) {
    switch (format) {
        case sfMSI:
            return OpenAs<TQoMsiSubject>(source, readOnly, purpose, observer);
        default:
            return OpenAs<TQoPESubject>(source, readOnly, purpose, observer);
    }
}

}  // namespace

TKvSubjectFormat DetectSubjectFormat(ByteView head, const std::string&) {
    // A compound file: the container of installer packages, patches and transforms.
    if (StartsWith(head, compound::kMagic)) return sfMSI;
    return sfPE;
}

TKvOpenedSubject OpenSignedSubject(const std::string& path, bool readOnly,
                                   TKvSubjectPurpose purpose, const TKvUpdateObserver& observer) {
    // A file that cannot be read takes the PE road, which says why.
    const ByteArray head = platform::ReadFileStart(path, kSubjectHeadSize);
    return OpenFormat(DetectSubjectFormat(head, path), path, readOnly, purpose, observer);
}

TKvOpenedSubject OpenSignedSubject(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose,
                                   const TKvUpdateObserver& observer) {
    return OpenFormat(DetectSubjectFormat(ReadHead(stream)), stream, readOnly, purpose, observer);
}

}  // namespace tessary
