package com.korven;

/**
 * A failure reported by the library: the native method's own result (never reinterpreted) and,
 * where the library keeps one, an error code and its text.
 */
public class KorvenException extends RuntimeException {
    private static final long serialVersionUID = 1L;
    private final int result;
    private final int code;

    public KorvenException(int result, int code, String text) {
        super(text);
        this.result = result;
        this.code = code;
    }

    /** What the native method returned. */
    public int result() {
        return result;
    }

    /** The library's error code behind it (the client's last error, or the camera error). */
    public int code() {
        return code;
    }
}
