#include "authenticode/subject_formats.h"

#include <algorithm>

#include "authenticode/cab/cab_subject.h"
#include "authenticode/catalog/catalog_subject.h"
#include "authenticode/msi/msi_subject.h"
#include "authenticode/pe_subject.h"
#include "authenticode/script/script_subject.h"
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

// The name a file's format is told by: a temporary copy written beside a file (name plus
// ".tessary-N.tmp") keeps the format of the file it stands for.
std::string FormatName(const std::string& name) {
    const size_t mark = name.rfind(".tessary-");
    if (mark == std::string::npos || !name.ends_with(".tmp")) return name;
    const std::string middle = name.substr(mark + 9, name.size() - mark - 9 - 4);
    const bool digits = !middle.empty() && std::all_of(middle.begin(), middle.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    return digits ? name.substr(0, mark) : name;
}

template <typename Subject, typename Source, typename... Args>
TKvOpenedSubject OpenAs(Source& source, bool readOnly, TKvSubjectPurpose purpose,
                        const TKvUpdateObserver& observer, Args... args) {
    auto subject = std::make_unique<Subject>(args...);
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
TKvOpenedSubject OpenFormat(TKvSubjectFormat format, const std::string& name, Source& source,
                            bool readOnly, TKvSubjectPurpose purpose,
                            const TKvUpdateObserver& observer) {
    switch (format) {
        case sfMSI:
            return OpenAs<TQoMsiSubject>(source, readOnly, purpose, observer);
        case sfCAB:
            return OpenAs<TQoCabSubject>(source, readOnly, purpose, observer);
        case sfCatalog:
            return OpenAs<TQoCatalogSubject>(source, readOnly, purpose, observer);
        case sfScript:
            return OpenAs<TQoScriptSubject>(source, readOnly, purpose, observer,
                                            *ScriptKindOfName(FormatName(name)));
        default:
            return OpenAs<TQoPESubject>(source, readOnly, purpose, observer);
    }
}

}  // namespace

TKvSubjectFormat DetectSubjectFormat(ByteView head, const std::string& fileName) {
    const std::string name = FormatName(fileName);
    // A compound file: the container of installer packages, patches and transforms.
    if (StartsWith(head, compound::kMagic)) return sfMSI;
    if (LooksLikeCabinet(head)) return sfCAB;
    if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return sfPE;
    if (LooksLikeCatalog(head)) return sfCatalog;
    if (ScriptKindOfName(name)) return sfScript;
    return sfPE;
}

TKvOpenedSubject OpenSignedSubject(const std::string& path, bool readOnly,
                                   TKvSubjectPurpose purpose, const TKvUpdateObserver& observer) {
    // A file that cannot be read takes the PE road, which says why.
    const ByteArray head = platform::ReadFileStart(path, kSubjectHeadSize);
    return OpenFormat(DetectSubjectFormat(head, path), path, path, readOnly, purpose, observer);
}

TKvOpenedSubject OpenSignedSubject(TQoStream& stream, bool readOnly, TKvSubjectPurpose purpose,
                                   const TKvUpdateObserver& observer) {
    return OpenFormat(DetectSubjectFormat(ReadHead(stream)), {}, stream, readOnly, purpose,
                      observer);
}

}  // namespace tessary
