#pragma once

#include "platform/foundation/TDWError.h"

#include <gmime/gmime.h>

// GMime's entry points (and the GLib ones used with its objects), bound when
// the first message is parsed instead of by the dynamic linker as every
// process starts: GMime and the libraries it brings (GPGME, Assuan, IDN,
// Unistring) cost every start some three million instructions and fifty page
// faults, also in runs that parse no message (a mail backup with nothing new,
// the program's start). GMime's type macros call its type functions, so the
// code using this class checks and casts through `isA` and plain casts.
class TDWGMimeLibrary
{
public:
    // The system's GMime, loaded and initialised once for the process; null,
    // with the reason in `error`, when it cannot be used.
    static const TDWGMimeLibrary *shared(TDWError *error);

    // The library of that file name, with every entry point below; null, with
    // the reason in `error`, when it cannot be loaded or lacks one of them.
    // Not initialised, and never unloaded.
    static const TDWGMimeLibrary *load(const char *fileName, TDWError *error);

    // Whether the object is of the type a `...GetType` entry point gives, or derives from it.
    bool isA(const void *instance, GType (*type)()) const;

    decltype(&g_mime_init) init = nullptr;
    decltype(&g_mime_stream_mem_new_with_buffer) streamMemNewWithBuffer = nullptr;
    decltype(&g_mime_parser_new_with_stream) parserNewWithStream = nullptr;
    decltype(&g_mime_parser_construct_message) parserConstructMessage = nullptr;
    decltype(&g_mime_message_get_date) messageGetDate = nullptr;
    decltype(&g_mime_message_get_subject) messageGetSubject = nullptr;
    decltype(&g_mime_message_get_message_id) messageGetMessageId = nullptr;
    decltype(&g_mime_message_get_addresses) messageGetAddresses = nullptr;
    decltype(&g_mime_message_foreach) messageForeach = nullptr;
    decltype(&g_mime_object_get_header) objectGetHeader = nullptr;
    decltype(&g_mime_object_get_content_type) objectGetContentType = nullptr;
    decltype(&g_mime_content_type_is_type) contentTypeIsType = nullptr;
    decltype(&g_mime_part_is_attachment) partIsAttachment = nullptr;
    decltype(&g_mime_text_part_get_type) textPartGetType = nullptr;
    decltype(&g_mime_text_part_get_text) textPartGetText = nullptr;
    decltype(&g_mime_references_parse) referencesParse = nullptr;
    decltype(&g_mime_references_length) referencesLength = nullptr;
    decltype(&g_mime_references_get_message_id) referencesGetMessageId = nullptr;
    decltype(&g_mime_references_free) referencesFree = nullptr;
    decltype(&g_mime_utils_header_unfold) headerUnfold = nullptr;
    decltype(&g_mime_utils_header_decode_text) headerDecodeText = nullptr;
    decltype(&g_mime_utils_header_decode_date) headerDecodeDate = nullptr;
    decltype(&g_mime_utils_decode_message_id) decodeMessageId = nullptr;
    decltype(&internet_address_list_parse) addressListParse = nullptr;
    decltype(&internet_address_list_length) addressListLength = nullptr;
    decltype(&internet_address_list_get_address) addressListGetAddress = nullptr;
    decltype(&internet_address_get_name) addressGetName = nullptr;
    decltype(&internet_address_group_get_type) addressGroupGetType = nullptr;
    decltype(&internet_address_group_get_members) addressGroupGetMembers = nullptr;
    decltype(&internet_address_mailbox_get_type) addressMailboxGetType = nullptr;
    decltype(&internet_address_mailbox_get_addr) addressMailboxGetAddr = nullptr;
    decltype(&g_type_check_instance_is_a) typeCheckInstanceIsA = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_date_time_get_utc_offset) dateTimeGetUtcOffset = nullptr;
    decltype(&g_date_time_to_unix) dateTimeToUnix = nullptr;
    decltype(&g_date_time_unref) dateTimeUnref = nullptr;
    decltype(&g_strdup) glibStrdup = nullptr;
    decltype(&g_free) glibFree = nullptr;
};
