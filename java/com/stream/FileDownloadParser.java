package com.stream;

/**
 * The record-file (".vuru") download parser. {@link #ParseOpen} makes a parser whose frames
 * and events come back to this object: {@link #decodeFrameSuccess} for each frame and
 * {@link #decodeFrameFail} for each abnormal event, both on the parser's worker thread. Each
 * parser keeps its own reference to the object that opened it until {@link #ParseClose}.
 */
public class FileDownloadParser {
    /** Opens a parser (name: a ".vuru" file name, or null for a stream); 0 on failure. */
    public native long ParseOpen(String name);
    /** Starts the worker: mode 1 paces the frames by their time values, 0 delivers at once. */
    public native int ParseStart(long parser, int mode);
    /** Feeds len bytes of container (0 ok, 1 bad arguments, 6 no room: nothing taken). */
    public native int ParseInput(long parser, byte[] data, int len);
    /** Stops and frees the parser; from inside a callback it only marks it. */
    public native int ParseClose(long parser);
    /** play 0 holds delivery, nonzero resumes it. */
    public native int ParseCtrlMedia(long parser, int play);

    /**
     * One frame (worker thread): media type 0 video or 1 audio, its length and bytes, the codec
     * number and, for audio, samples per second and channels (8000 and 1 for video).
     */
    public void decodeFrameSuccess(int mediaType, int len, byte[] data, int codecId, int samplesPerSec,
                                   int channels) {
    }

    /** An abnormal event of the parser (worker thread): 2 to 5, or 255 when it has ended. */
    public void decodeFrameFail(int code) {
    }
}
