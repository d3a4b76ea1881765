/*
 * Loads the system's GMime at run time and fills a table of its function pointers, plus the GLib
 * ones used with its objects. load() binds every entry point from a given file name, and shared()
 * loads the library once for the process and initialises it. Every failure is reported as a
 * TDWImapError::Library error carrying the loader's own words as its detail. Callers check object
 * types through isA() rather than GMime's type macros.
 */
#include "platform/imap/TDWGMimeLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/imap/TDWImapError.h"

namespace {

// The name the build links against: GMime 3's major version.
constexpr const char *SystemLibrary = "libgmime-3.0.so.0";

// Handed to TDWSharedObject::load as the way to turn a loading problem into an error, so a missing
// file and a missing symbol both come out as the same IMAP library error, differing only in their
// detail.
TDWError failure(const QString &detail)
{
    return TDWImapError::make(TDWImapError::Library, detail);
}

} // namespace

bool TDWGMimeLibrary::isA(const void *instance, GType (*type)()) const
{
    // A null instance answers false without reaching GLib. The const_cast exists only because
    // GLib's check takes a non-const pointer. The type function is called on each check to get its
    // GType.
    return instance && typeCheckInstanceIsA(static_cast<GTypeInstance *>(const_cast<void *>(instance)), type());
}

const TDWGMimeLibrary *TDWGMimeLibrary::load(const char *fileName, TDWError *error)
{
    // Each bind fills one member of the table from the symbol of that name. release() then gives
    // up ownership of the finished table, so the pointer returned stays valid for the rest of the
    // process.
    return TDWSharedObject().load<TDWGMimeLibrary>(fileName, "GMime", failure, [](TDWSharedObject &handle, TDWGMimeLibrary &table) {
        handle.bind("g_mime_init", table.init);
        handle.bind("g_mime_stream_mem_new_with_buffer", table.streamMemNewWithBuffer);
        handle.bind("g_mime_parser_new_with_stream", table.parserNewWithStream);
        handle.bind("g_mime_parser_construct_message", table.parserConstructMessage);
        handle.bind("g_mime_message_get_date", table.messageGetDate);
        handle.bind("g_mime_message_get_subject", table.messageGetSubject);
        handle.bind("g_mime_message_get_message_id", table.messageGetMessageId);
        handle.bind("g_mime_message_get_addresses", table.messageGetAddresses);
        handle.bind("g_mime_message_foreach", table.messageForeach);
        handle.bind("g_mime_object_get_header", table.objectGetHeader);
        handle.bind("g_mime_object_get_content_type", table.objectGetContentType);
        handle.bind("g_mime_content_type_is_type", table.contentTypeIsType);
        handle.bind("g_mime_part_is_attachment", table.partIsAttachment);
        handle.bind("g_mime_text_part_get_type", table.textPartGetType);
        handle.bind("g_mime_text_part_get_text", table.textPartGetText);
        handle.bind("g_mime_references_parse", table.referencesParse);
        handle.bind("g_mime_references_length", table.referencesLength);
        handle.bind("g_mime_references_get_message_id", table.referencesGetMessageId);
        handle.bind("g_mime_references_free", table.referencesFree);
        handle.bind("g_mime_utils_header_unfold", table.headerUnfold);
        handle.bind("g_mime_utils_header_decode_text", table.headerDecodeText);
        handle.bind("g_mime_utils_header_decode_date", table.headerDecodeDate);
        handle.bind("g_mime_utils_decode_message_id", table.decodeMessageId);
        handle.bind("internet_address_list_parse", table.addressListParse);
        handle.bind("internet_address_list_length", table.addressListLength);
        handle.bind("internet_address_list_get_address", table.addressListGetAddress);
        handle.bind("internet_address_get_name", table.addressGetName);
        handle.bind("internet_address_group_get_type", table.addressGroupGetType);
        handle.bind("internet_address_group_get_members", table.addressGroupGetMembers);
        handle.bind("internet_address_mailbox_get_type", table.addressMailboxGetType);
        handle.bind("internet_address_mailbox_get_addr", table.addressMailboxGetAddr);
        handle.bind("g_type_check_instance_is_a", table.typeCheckInstanceIsA);
        handle.bind("g_object_unref", table.objectUnref);
        handle.bind("g_date_time_get_utc_offset", table.dateTimeGetUtcOffset);
        handle.bind("g_date_time_to_unix", table.dateTimeToUnix);
        handle.bind("g_date_time_unref", table.dateTimeUnref);
        handle.bind("g_strdup", table.glibStrdup);
        handle.bind("g_free", table.glibFree);
    }, error).release();
}

const TDWGMimeLibrary *TDWGMimeLibrary::shared(TDWError *error)
{
    // The lambda is handed to TDWSharedObject::once, and every caller receives the same table or
    // null with the load error in `error`.
    return TDWSharedObject::once<TDWGMimeLibrary>([](TDWError *loadError) {
        const TDWGMimeLibrary *library = load(SystemLibrary, loadError);
        // Initialised once for the process, before its first use on any thread.
        if (library)
            library->init();
        return library;
    }, error);
}
