/*
 * Defines the update's shared settings and their starting values: every flag zero, work volume
 * "/volume1", language "enu".
 */
#include "updater.h"

int gIsNetInstall = 0;
int gSupportEmmcBoot = 0;
int gIsGroupUpdate = 0;
char gszWorkVolume[UPDT_WORK_VOLUME_SIZE] = "/volume1";
char gszPatchDir[UPDT_PATCH_DIR_SIZE] = "";
char gszLanguage[UPDT_LANGUAGE_SIZE] = "enu";
char gszProgramPath[UPDT_PROGRAM_PATH_SIZE] = "";
int gBootPartitionsExist = 0;
