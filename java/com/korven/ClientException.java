package com.korven;

/**
 * A client operation failed: {@link #code()} is the client's last error code
 * ({@code CLTGetLastErrorEx}) and the message its text ({@code CLTGetLastError}), both read on the
 * failing thread right after the call, since the library keeps the last error per thread.
 */
public class ClientException extends KorvenException {
    private static final long serialVersionUID = 1L;

    public ClientException(int result, int code, String text) {
        super(result, code, text);
    }
}
