// Steps that the walks of the -l/-v listing, the -T time walk and the list
// personality have in common.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/aesblock.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/entrycounter.h"
#include "extractor/state.h"

namespace ravlin {

// What the extractor says after a wrong signature.
inline constexpr const char* REPORT_ADVICE =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ravlin properly)\n";

// Error messages of the walks.
inline constexpr unsigned MSG_ERRORMSG = MSG_ERROR | MSG_ERRCLASS;

// Hands text to the installed message routine.
void listout(ExtractorState& st, std::string_view text, unsigned flags = 0);

// Appends the current name in printable form and a line feed, as printname
// shows it, so that a line goes out in one piece.
void appendname(ExtractorState& st, std::string& out);

// Whether the wrong-signature error is followed by the transfer advice: the
// short and verbose listings give it, the detailed lister does not.
enum class Advice { given, omitted };

// Reads the signature and central header of entry number `number`: ES_OK,
// ES_TRUNCATED when the signature cannot be read, ES_BADERR after the
// wrong-signature messages, or readcentral's status.
int readcentralentry(ExtractorState& st, unsigned long number, Advice advice = Advice::given);
// Reads the signature, central header, name and extra field of entry number
// `number`. ES_OK or the status that ends the walk (after the wrong-signature
// messages: ES_BADERR); a warning from the fields raises status.
int readentryhead(ExtractorState& st, unsigned long number, int& status);
// Reads the current central header's extra field into memory and applies
// its 0x0001 block: the status of the read (a failure leaves no extra field
// held). A block too short for what the header marks is reported, and
// raises status to ES_ERR; the header's own values then stand.
int readcentralextra(ExtractorState& st, int& status);
// Applies the 0x0001 block of the extra field held; a block too short is
// reported and raises status to ES_ERR.
void centralzip64(ExtractorState& st, int& status);
// Checks for the end record behind the last central header: ES_OK (a
// missing signature is reported and raises status to ES_WARN) or
// ES_TRUNCATED.
int endofdirectory(ExtractorState& st, int& status);
// The compressed size of an entry without the encryption header in front
// of encrypted data (an AES entry's salt, verifier and authentication
// code); 0 when the size is too small to hold them.
std::uint64_t datasize(const ExtractorState& st, const DecodedCentral& c);
// The 0x9901 block of a method-99 entry whose central extra field is held;
// false when it has none or it is too short.
bool heldaesblock(const ExtractorState& st, const DecodedCentral& c, WinZipAesBlock& block);
// The method the listings show: an AES entry's actual one, else the
// header's.
unsigned listedmethod(const ExtractorState& st, const DecodedCentral& c);
// Drops the extra field held in memory.
void releaseextra(ExtractorState& st);
// The modification time of the universal-time block in the central extra
// field held in memory; false when there is none.
bool centralmodtime(ExtractorState& st, std::int64_t& when);

}  // namespace ravlin
