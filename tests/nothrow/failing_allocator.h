// The C++ run time's global operator new, every form, replaced by one that
// fails on request: the nth allocation after Arm(n) throws std::bad_alloc
// (the nothrow forms give null), as an allocation does when a 32-bit
// appliance runs out of address space. Under AddressSanitizer a real
// exhaustion aborts instead of throwing, and an address-space limit takes
// the sanitizer's shadow memory down with it, so the failure is made here.
// Every form is backed by malloc and free: the sanitizers still see each
// block.
#pragma once

namespace failalloc {

// Counts the allocations through operator new from now on and fails the
// nth (n >= 1); 0 only counts.
void Arm(long nth);
// Stops counting and failing; the number of allocations since Arm.
long Disarm();
// Whether the allocation Arm asked for has failed.
bool Failed();

} // namespace failalloc
