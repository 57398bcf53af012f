// The update flow's own hooks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called after the post-action; does nothing on this board family.
void UPDTPostActionExtra(void);

#ifdef __cplusplus
}
#endif
