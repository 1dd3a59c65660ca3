package com.korven;

/**
 * A camera of a client: connect, play, receive frames through a {@link FrameListener}, stop.
 * Closing it takes it off the pulling thread (waiting for a listener call in progress), stops
 * it, disconnects it and destroys it.
 */
public final class Camera implements AutoCloseable {
    final Client client;
    final long handle;
    private final boolean rts;
    private final Guard guard = new Guard("the camera");
    private volatile FrameListener listener;

    Camera(Client client, long handle, boolean rts) {
        this.client = client;
        this.handle = handle;
        this.rts = rts;
    }

    private com.stream.Korven k() {
        return client.env.k;
    }

    /** Connects within {@code timeoutMs}; throws {@link CameraException} with the camera code. */
    public void connect(int timeoutMs) {
        guard.enter();
        try {
            int r = k().CameraConnectAtTimeout(handle, timeoutMs);
            if (r != 1) {
                throw new CameraException("CameraConnectAtTimeout", r, -r);
            }
        } finally {
            guard.exit();
        }
    }

    /** Starts the live view of {@code stream} (0 main stream, 1 sub stream). */
    public void play(int stream) {
        guard.enter();
        try {
            int r = k().CameraPlay(handle, stream, 0);
            if (r != 0) {
                throw new CameraException("CameraPlay", r, Math.abs(r));
            }
        } finally {
            guard.exit();
        }
    }

    /** Stops the live view; the camera stays connected. */
    public void stop() {
        guard.enter();
        try {
            int r = k().HsumCameraStop(handle);
            if (r != 0) {
                throw new CameraException("HsumCameraStop", r, Math.abs(r));
            }
        } finally {
            guard.exit();
        }
    }

    /** The camera's state as the library reports it. */
    public int state() {
        guard.enter();
        try {
            return k().CameraGetState(handle);
        } finally {
            guard.exit();
        }
    }

    /**
     * Sends this camera's frames to {@code l} on the environment's pulling thread from now on;
     * null stops them (a call in progress still ends).
     */
    public void setFrameListener(FrameListener l) {
        guard.enter();
        try {
            listener = l;
            if (l != null) {
                client.env.puller().add(this);
            } else {
                Puller p = client.env.pullerIfStarted();
                if (p != null) {
                    p.remove(this);
                }
            }
        } finally {
            guard.exit();
        }
    }

    /**
     * One pulling pass over this camera on the pulling thread: up to {@code max} video and
     * {@code max} audio frames, each handed to the listener. True when a frame came.
     */
    boolean pull(byte[] buf, FrameInfo info, int max, java.util.function.Consumer<Throwable> errors) {
        FrameListener l = listener;
        if (l == null || !guard.tryEnter()) {
            return false;
        }
        try {
            com.stream.Korven k = k();
            long h = handle;
            boolean got = false;
            for (int i = 0; i < max && listener == l; i++) {
                if (k.HsumGetNextVideoFrame(0, h, buf, info) == null) {
                    break;
                }
                got = true;
                try {
                    l.onVideo(this, info, buf);
                } catch (Throwable t) {
                    errors.accept(t);
                }
            }
            for (int i = 0; i < max && listener == l; i++) {
                if (k.GetNextAudioFrame(h, buf, info) == null) {
                    break;
                }
                got = true;
                try {
                    l.onAudio(this, info, buf);
                } catch (Throwable t) {
                    errors.accept(t);
                }
            }
            return got;
        } finally {
            guard.exit();
        }
    }

    /** Whether the camera is closed. */
    public boolean isClosed() {
        return guard.isClosed();
    }

    /**
     * Stops, disconnects and destroys the camera, after the calls in flight and a listener call
     * in progress end. Closing twice does nothing.
     */
    @Override
    public void close() {
        if (!guard.close()) {
            return;
        }
        listener = null;
        Puller p = client.env.pullerIfStarted();
        if (p != null) {
            p.remove(this);
        }
        k().HsumCameraStop(handle);
        k().HsumCameraDisconnect(handle);
        if (rts) {
            k().RTSDestroyCamera(client.handle, handle);
        } else {
            k().DestroyCamera(client.handle, handle);
        }
        client.forget(this);
    }
}
