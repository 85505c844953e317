// Whether a call is up, and hanging it up, on any kind of line. A real serial tty
// has modem-status wires: the carrier is DCD and a hang-up drops DTR for a second.
// A pseudo-terminal (the far end of a software modem) or a socket has neither, so
// there the carrier follows the modem's result words in the received data: a line
// that starts with "CONNECT" brings it up, one that starts with "NO CARRIER" takes
// it down. It is down at start and once the terminal has hung up itself; a hang-up
// is the Hayes escape (a second of silence, "+++", a second of silence; 1.5 s each,
// to be safe on a busy machine) and "ATH".
#pragma once
#include <cstddef>
#include <cstdint>

namespace term {

enum class CarrierSource : uint8_t { ModemLines, ResultWords };

// Chooses the source for the open port (ComHandle): its modem lines on a real tty,
// the result words on anything else. The carrier starts down.
void InitLineCarrier();
// Sets the source directly (tests, or a tty whose modem has no carrier wire).
void SetCarrierSource(CarrierSource source);
CarrierSource CurrentCarrierSource();

// Every block of bytes received from the port goes through here, in order, so that
// result words split between reads are still seen.
void WatchReceived(const uint8_t* data, size_t length);

// True while a call is up. With result words it also needs the line's other end to
// be there: a software modem that has gone takes the call with it.
bool LineCarrier();

// Hangs up: DTR off, 1000 ms, DTR on; or, without modem lines, the escape (1.5 s of
// silence, "+++", 1.5 s of silence) and ATH followed by a carriage return. The carrier is down
// afterwards.
void HangUpLine();

// The pause used by HangUpLine; tests install one that does not sleep. nullptr puts
// the real one back.
using CarrierSleepFn = void (*)(int ms);
void SetCarrierSleep(CarrierSleepFn sleep);

}  // namespace term
