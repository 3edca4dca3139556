// The testbench: core_replay's retirement port checked against
// libtarnwheel's model in lockstep, through DPI-C.
module tb;
    import "DPI-C" function string tw_version();
    import "DPI-C" function chandle tw_model_from_file(input string path, input chandle error,
                                                       input longint unsigned error_size);
    import "DPI-C" function void tw_set_compare(input chandle m, input int unsigned fields);
    import "DPI-C" function chandle tw_retire_new();
    import "DPI-C" function void tw_retire_start(input chandle r, input longint unsigned addr,
                                                 input longint unsigned word);
    import "DPI-C" function int tw_retire_add_reg(input chandle r, input int unsigned reg_number,
                                                  input longint unsigned value);
    import "DPI-C" function int tw_retire_add_mem(input chandle r, input longint unsigned addr,
                                                  input int unsigned size, input longint unsigned value);
    import "DPI-C" function int tw_check(input chandle m, input chandle core, input chandle mismatch);
    import "DPI-C" function int tw_step(input chandle m, input chandle record);
    import "DPI-C" function string tw_mismatch_text(input chandle m);
    import "DPI-C" function longint unsigned tw_retired(input chandle m);
    import "DPI-C" function void tw_model_free(input chandle m);
    import "DPI-C" function void tw_retire_free(input chandle r);

    localparam int unsigned TW_CMP_ALL = 127, TW_CMP_RESV = 64;
    localparam int TW_RETIRED = 0, TW_END = 1;

    logic clk = 0;
    logic valid, done;
    longint unsigned pc, mem_addr, mem_value;
    int unsigned insn, nregs, mem_size;
    int unsigned reg_id [6];
    longint unsigned reg_value [6];

    core_replay core (.*);

    chandle model, rec;
    string image;

    initial begin
        if (!$value$plusargs("image=%s", image)) begin
            $display("tb: no +image=FILE");
            $finish;
        end
        model = tw_model_from_file(image, null, 0);
        if (model == null) begin
            $display("tb: cannot make a model of %s", image);
            $finish;
        end
        // The replayed log has no reservations.
        tw_set_compare(model, TW_CMP_ALL & ~TW_CMP_RESV);
        rec = tw_retire_new();
        $display("tb: libtarnwheel %s", tw_version());
    end

    always #5 clk = ~clk;

    always @(negedge clk) begin
        if (valid) begin
            tw_retire_start(rec, pc, {32'd0, insn});
            for (int i = 0; i < 6; i++)
                if (i < nregs)
                    void'(tw_retire_add_reg(rec, reg_id[i], reg_value[i]));
            if (mem_size != 0)
                void'(tw_retire_add_mem(rec, mem_addr, mem_size, mem_value));
            if (tw_check(model, rec, null) != TW_RETIRED) begin
                $display("MISMATCH %s", tw_mismatch_text(model));
                tw_retire_free(rec);
                tw_model_free(model);
                $finish;
            end
        end else if (done) begin
            if (tw_step(model, null) == TW_END)
                $display("AGREE %0d instructions", tw_retired(model));
            else
                $display("SHORT the log ends at %0d instructions, the model goes on", tw_retired(model));
            tw_retire_free(rec);
            tw_model_free(model);
            $finish;
        end
    end
endmodule
