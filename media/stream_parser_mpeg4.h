// MPEG-4 Part 2 header analysis for the stream parsers: the picture size of a video object
// layer header.
#ifndef KORVEN_MEDIA_STREAM_PARSER_MPEG4_H
#define KORVEN_MEDIA_STREAM_PARSER_MPEG4_H

// Reads the first video object layer header (start code 00 00 01 20..2F) in buf[0..len), behind
// an optional visual object sequence, and gives the layer's width and height in pixels. *extra
// gets the layer's vop_time_increment_resolution (time units per second). Any of the output
// pointers may be null. Returns 0, or -1 when no rectangular layer with a size is found in the
// bytes given (no layer start code, a shape other than rectangular, a marker bit that is not
// set, a size of 0, or a header cut short).
int Mpeg4_Analyse(unsigned char* buf, int len, int* width, int* height, int* extra);

#endif
