package com.korven;

/**
 * Receives a camera's frames, called on the environment's pulling thread, one call at a time.
 *
 * <p>{@code data} is an array the pulling thread reuses: the frame is its first
 * {@code info.iLen} bytes, and both it and {@code info} are valid only during the call; copy what
 * you keep. All listening cameras share the one pulling thread, so a listener that blocks delays
 * every other camera's frames: hand long work (decoding, writing, the network) to a thread of
 * your own. A listener that throws reaches the environment's error handler and pulling goes on.
 * A frame longer than the array (2 MiB by default, {@link Korven.Options#frameBufferSize}) is
 * dropped.
 */
public interface FrameListener {
    void onVideo(Camera camera, FrameInfo info, byte[] data);

    default void onAudio(Camera camera, FrameInfo info, byte[] data) {
    }
}
