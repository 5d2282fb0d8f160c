// The storage providers of the image store: conventional blocks, expanded memory (EMS),
// extended memory (XMS) and temporary files, and the write and copy services of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/platform/file.h"

// Conventional memory: a zero-filled block, or none.
std::unique_ptr<uint8_t[]> allocate_conventional(size_t bytes);

// EMS. Detection: 0 present, 1 manager error (its status is kept), 2 absent or older than 3.2.
int ems_detect();
// 0 and a handle, or non-zero.
int ems_allocate(uint32_t pages, uint16_t& handle);
void ems_free(uint16_t handle);
// Moves count bytes between buf and (line x line_length + offset) of the handle's pages, mapping
// as many pages into physical page 0 as the transfer covers; 0 when all bytes were moved.
int ems_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
             uint32_t line_length);
int ems_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
              uint32_t line_length);
// The status byte the manager returned last.
uint8_t ems_last_status();

// XMS. Detection sets the present flag and the entry point.
void xms_detect();
bool xms_present();
// A handle, or 0 when there is no driver or it refuses.
uint16_t xms_allocate(uint32_t kilobytes);
void xms_free(uint16_t handle);
// Moves count bytes between buf and (line x line_length + offset) of the handle's block; the
// driver moves even lengths only, and an odd count's last byte goes through a two-byte pair, so
// that nothing outside buf[0, count) and nothing outside the line is touched. Returns count,
// 0 when the driver refuses a move, -2 when there is no driver.
int32_t xms_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
                 uint32_t line_length);
int32_t xms_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                  uint32_t count, uint32_t line_length);

// Temporary file: a new file for reading and writing, its full path in path; not open on failure.
platform::File create_temp_file(std::string& path);
// Closes the file and removes it by its name.
void delete_temp_file(platform::File& file, const std::string& path);

// Writes count bytes in pieces of at most 32,768 bytes; the sum of the bytes written.
size_t write_split(platform::File& file, const void* buf, size_t count);
// Copies count bytes; returns the destination.
void* copy_bytes(void* destination, const void* source, size_t count);

// Forgets what detection found, so that the next operation detects the services again (tests
// that reconfigure the emulated managers use it).
void reset_memory_providers();
