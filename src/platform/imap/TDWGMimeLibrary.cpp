#include "platform/imap/TDWGMimeLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/imap/TDWImapError.h"

#include <memory>
#include <mutex>

namespace {

// The name the build links against: GMime 3's major version.
constexpr const char *SystemLibrary = "libgmime-3.0.so.0";

TDWError failure(const QString &detail)
{
    return TDWImapError::make(TDWImapError::Library, detail);
}

} // namespace

bool TDWGMimeLibrary::isA(const void *instance, GType (*type)()) const
{
    return instance && typeCheckInstanceIsA(static_cast<GTypeInstance *>(const_cast<void *>(instance)), type());
}

const TDWGMimeLibrary *TDWGMimeLibrary::load(const char *fileName, TDWError *error)
{
    TDWSharedObject handle;
    QString reason;
    if (!handle.open(fileName, &reason)) {
        tdwSetError(error, failure(QStringLiteral("GMime could not be loaded: %1").arg(reason)));
        return nullptr;
    }
    auto library = std::make_unique<TDWGMimeLibrary>();
    handle.bind("g_mime_init", library->init);
    handle.bind("g_mime_stream_mem_new_with_buffer", library->streamMemNewWithBuffer);
    handle.bind("g_mime_parser_new_with_stream", library->parserNewWithStream);
    handle.bind("g_mime_parser_construct_message", library->parserConstructMessage);
    handle.bind("g_mime_message_get_date", library->messageGetDate);
    handle.bind("g_mime_message_get_subject", library->messageGetSubject);
    handle.bind("g_mime_message_get_message_id", library->messageGetMessageId);
    handle.bind("g_mime_message_get_addresses", library->messageGetAddresses);
    handle.bind("g_mime_message_foreach", library->messageForeach);
    handle.bind("g_mime_object_get_header", library->objectGetHeader);
    handle.bind("g_mime_object_get_content_type", library->objectGetContentType);
    handle.bind("g_mime_content_type_is_type", library->contentTypeIsType);
    handle.bind("g_mime_part_is_attachment", library->partIsAttachment);
    handle.bind("g_mime_text_part_get_type", library->textPartGetType);
    handle.bind("g_mime_text_part_get_text", library->textPartGetText);
    handle.bind("g_mime_references_parse", library->referencesParse);
    handle.bind("g_mime_references_length", library->referencesLength);
    handle.bind("g_mime_references_get_message_id", library->referencesGetMessageId);
    handle.bind("g_mime_references_free", library->referencesFree);
    handle.bind("g_mime_utils_header_unfold", library->headerUnfold);
    handle.bind("g_mime_utils_header_decode_text", library->headerDecodeText);
    handle.bind("g_mime_utils_header_decode_date", library->headerDecodeDate);
    handle.bind("g_mime_utils_decode_message_id", library->decodeMessageId);
    handle.bind("internet_address_list_parse", library->addressListParse);
    handle.bind("internet_address_list_length", library->addressListLength);
    handle.bind("internet_address_list_get_address", library->addressListGetAddress);
    handle.bind("internet_address_get_name", library->addressGetName);
    handle.bind("internet_address_group_get_type", library->addressGroupGetType);
    handle.bind("internet_address_group_get_members", library->addressGroupGetMembers);
    handle.bind("internet_address_mailbox_get_type", library->addressMailboxGetType);
    handle.bind("internet_address_mailbox_get_addr", library->addressMailboxGetAddr);
    handle.bind("g_type_check_instance_is_a", library->typeCheckInstanceIsA);
    handle.bind("g_object_unref", library->objectUnref);
    handle.bind("g_date_time_get_utc_offset", library->dateTimeGetUtcOffset);
    handle.bind("g_date_time_to_unix", library->dateTimeToUnix);
    handle.bind("g_date_time_unref", library->dateTimeUnref);
    handle.bind("g_strdup", library->glibStrdup);
    handle.bind("g_free", library->glibFree);
    if (!handle.allBound(&reason)) {
        tdwSetError(error, failure(reason));
        return nullptr;
    }
    return library.release();
}

const TDWGMimeLibrary *TDWGMimeLibrary::shared(TDWError *error)
{
    static const TDWGMimeLibrary *library = nullptr;
    static TDWError loadError;
    static std::once_flag once;
    std::call_once(once, [] {
        library = load(SystemLibrary, &loadError);
        // Initialised once for the process, before its first use on any thread.
        if (library)
            library->init();
    });
    if (!library)
        tdwSetError(error, loadError);
    return library;
}
