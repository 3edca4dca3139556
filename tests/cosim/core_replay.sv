// A "core" for the testbench: it replays a commit log, one retired
// instruction a clock, as a core's retirement port shows it, with one
// planted wrong value: at retired instruction PLANT it gives its first
// register value (or, with none, its stored bytes) with bit 0 flipped.
module core_replay (
    input  logic        clk,
    output logic        valid,
    output logic        done,
    output longint unsigned pc,
    output int unsigned insn,
    output int unsigned nregs,
    output int unsigned reg_id [6],
    output longint unsigned reg_value [6],
    output int unsigned mem_size,
    output longint unsigned mem_addr,
    output longint unsigned mem_value
);
    string records;
    int plant = -1;
    int fd;
    int index = 0;

    initial begin
        if (!$value$plusargs("records=%s", records)) begin
            $display("core_replay: no +records=FILE");
            $finish;
        end
        void'($value$plusargs("plant=%d", plant));
        fd = $fopen(records, "r");
        if (fd == 0) begin
            $display("core_replay: cannot open %s", records);
            $finish;
        end
        valid = 0;
        done = 0;
    end

    always @(posedge clk) begin
        int got;
        got = $fscanf(fd, "%h %h %d %d %h %d %h %d %h %d %h %d %h %d %h %d %h %h\n", pc, insn, nregs,
                      reg_id[0], reg_value[0], reg_id[1], reg_value[1], reg_id[2], reg_value[2],
                      reg_id[3], reg_value[3], reg_id[4], reg_value[4], reg_id[5], reg_value[5],
                      mem_size, mem_addr, mem_value);
        if (got != 18) begin
            valid <= 0;
            done <= 1;
        end else begin
            if (index == plant) begin
                if (nregs > 0)
                    reg_value[0] = reg_value[0] ^ 64'd1;
                else
                    mem_value = mem_value ^ 64'd1;
            end
            index <= index + 1;
            valid <= 1;
        end
    end
endmodule
